// The process entry: everything else is the application's run function.
#include "app/assets.hpp"
#include "app/run.hpp"

int main(int argc, char** argv) { vorn::app_main(argc, argv, vorn::embedded_assets()); }
