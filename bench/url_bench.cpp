/*
 * Times vorn::parse_url on five fixed addresses, each registered as its own case.
 */
#include "core/url.hpp"

#include <benchmark/benchmark.h>

namespace {

// Every portal request, link and navigation check parses at least one address.
void BM_ParseUrl(benchmark::State& state, const char* address) {
  // DoNotOptimize keeps the unused result alive, or the compiler could drop the parse.
  for (auto _ : state) benchmark::DoNotOptimize(vorn::parse_url(address));
}
BENCHMARK_CAPTURE(BM_ParseUrl, portal, "https://vorn.example.com/api/portal/apps/app_123/files?limit=50&cursor=abc");
BENCHMARK_CAPTURE(BM_ParseUrl, dot_segments_and_escapes, "HTTP://Example.COM:80/a/./b/../c d/%41?q=a b#frag ment");
// The literal is split because a hex escape swallows following hex digits, "e" included.
BENCHMARK_CAPTURE(BM_ParseUrl, international_host, "https://m\xC3\xBCnchen.example/stra\xC3\x9F" "e");
BENCHMARK_CAPTURE(BM_ParseUrl, ipv6_host, "http://[2001:db8:0:0:1:0:0:1]:8080/");
BENCHMARK_CAPTURE(BM_ParseUrl, deep_link, "vorn://auth?state=0123456789abcdef&code=xyz");

}  // namespace
