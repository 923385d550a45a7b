// The process entry: everything else is the application's run function.
int main() { return 0; }
