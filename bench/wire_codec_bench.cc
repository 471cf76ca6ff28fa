// Encoding and decoding cost of the wire protocol's bulk units: listing
// frames of find records and line lists of names in code page 936.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "common/codepage.h"
#include "common/wire/find_data.h"
#include "common/wire/line_list.h"

namespace {

std::vector<zavu::wire::FindData> MakeEntries(int n) {
    std::vector<zavu::wire::FindData> entries(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        auto& e = entries[static_cast<std::size_t>(i)];
        e.dwFileAttributes = zavu::wire::FILE_ATTRIBUTE_ARCHIVE;
        // The index is added so that records differ from one another: entry 3 gets a time 3 above
        // the base, size 3000 and its own name.
        e.ftLastWriteTime = 133000000000000000ull + static_cast<unsigned>(i);
        e.nFileSize = static_cast<std::uint64_t>(i) * 1000;
        e.cFileName = "作业文件_" + std::to_string(i) + ".docx";
    }
    return entries;
}

std::vector<std::string> MakeNames(int n) {
    std::vector<std::string> names;
    for (int i = 0; i < n; ++i) names.push_back("学生 " + std::to_string(i));
    return names;
}

// The input is built before the timed loop, so only EncodeListing is measured. Items processed is
// iterations times entries: 50 iterations over 10000 entries count as 500000 items, from which the
// library derives a rate per entry.
void BM_EncodeListing(benchmark::State& state) {
    auto entries = MakeEntries(static_cast<int>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(zavu::wire::EncodeListing(entries));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_DecodeListing(benchmark::State& state) {
    auto frame = zavu::wire::EncodeListing(MakeEntries(static_cast<int>(state.range(0))));
    // DecodeListingRecords is given the frame without its first 4 bytes. The view points into
    // `frame`, which must stay alive through the loop.
    std::string_view records(frame.data() + 4, frame.size() - 4);
    for (auto _ : state) benchmark::DoNotOptimize(zavu::wire::DecodeListingRecords(records));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_EncodeLineList(benchmark::State& state) {
    auto names = MakeNames(static_cast<int>(state.range(0)));
    // Constructed once outside the loop, so setting up the code page is not part of the measured
    // time.
    zavu::CodePage gbk(936);
    for (auto _ : state) benchmark::DoNotOptimize(zavu::wire::EncodeLineList(names, gbk));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_DecodeLineList(benchmark::State& state) {
    zavu::CodePage gbk(936);
    // The dereference relies on the encoding having succeeded, so names made by MakeNames must
    // stay representable in code page 936.
    auto bytes = *zavu::wire::EncodeLineList(MakeNames(static_cast<int>(state.range(0))), gbk);
    for (auto _ : state) benchmark::DoNotOptimize(zavu::wire::DecodeLineList(bytes, gbk));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

}  // namespace

// Arg(10000) is what state.range(0) returns, here the number of entries.
BENCHMARK(BM_EncodeListing)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeListing)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EncodeLineList)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeLineList)->Arg(10000)->Unit(benchmark::kMillisecond);
