// The proxy settings read from the environment, and the choice of proxy for a target.
#include "net/proxy.hpp"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  for (const char* name : {"http_proxy", "HTTPS_PROXY", "all_proxy", "no_proxy", "NO_PROXY"}) {
    if (input.ConsumeBool()) ::setenv(name, input.ConsumeRandomLengthString(128).c_str(), 1);
    else ::unsetenv(name);
  }
  const vorn::ProxySettings settings = vorn::proxy_from_environment();
  const std::string host = input.ConsumeRandomLengthString(128);
  vorn::proxy_for(settings, input.ConsumeBool() ? "https" : "http", host);
  return 0;
}
