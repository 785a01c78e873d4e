// CRC-32 of a 1 GiB file in the page cache with FileCRC32, beside zlib's crc32 (and libdeflate's)
// over the same bytes already in memory. Target: FileCRC32 reaches at least 80% of the zlib
// in-memory figure, so reading the file is never the bottleneck of a file-list build.

#include "common/FileUtils.h"

#include <benchmark/benchmark.h>
#include <libdeflate.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr size_t FileSize = size_t(1) << 30;

std::vector<unsigned char> GData;
std::string GFolder;
std::string GFile;

void MakeData()
{
    GData.resize(FileSize);
    uint64_t state = 0x9E3779B97F4A7C15ull;
    for (size_t i = 0; i < FileSize; i += 8) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        std::memcpy(&GData[i], &state, 8);
    }
}

bool WriteFile()
{
    char folder[] = "/tmp/crc32bench-XXXXXX";
    if (!::mkdtemp(folder))
        return false;
    GFolder = folder;
    GFile = GFolder + "/data.bin";
    int fd = ::open(GFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0)
        return false;
    size_t done = 0;
    while (done < FileSize) {
        ssize_t n = ::write(fd, GData.data() + done, FileSize - done);
        if (n <= 0) {
            ::close(fd);
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return ::close(fd) == 0;
}

void RemoveFile()
{
    if (!GFile.empty())
        ::unlink(GFile.c_str());
    if (!GFolder.empty())
        ::rmdir(GFolder.c_str());
}

void Bytes(benchmark::State& AState)
{
    AState.SetBytesProcessed(static_cast<int64_t>(AState.iterations()) * static_cast<int64_t>(FileSize));
}

void BM_FileCRC32_PageCache(benchmark::State& AState)
{
    // One untimed pass puts (or keeps) the whole file in the page cache.
    FileCRC32(QString::fromStdString(GFile));
    for (auto _ : AState)
        benchmark::DoNotOptimize(FileCRC32(QString::fromStdString(GFile)));
    Bytes(AState);
}

void BM_ZlibCrc32_InMemory(benchmark::State& AState)
{
    for (auto _ : AState)
        benchmark::DoNotOptimize(crc32_z(0L, GData.data(), GData.size()));
    Bytes(AState);
}

void BM_LibdeflateCrc32_InMemory(benchmark::State& AState)
{
    for (auto _ : AState)
        benchmark::DoNotOptimize(libdeflate_crc32(0, GData.data(), GData.size()));
    Bytes(AState);
}

} // namespace

BENCHMARK(BM_ZlibCrc32_InMemory)->Unit(benchmark::kMillisecond)->MinTime(3);
BENCHMARK(BM_LibdeflateCrc32_InMemory)->Unit(benchmark::kMillisecond)->MinTime(3);
BENCHMARK(BM_FileCRC32_PageCache)->Unit(benchmark::kMillisecond)->MinTime(3);

int main(int argc, char** argv)
{
    MakeData();
    if (!WriteFile()) {
        std::fprintf(stderr, "cannot write the 1 GiB test file\n");
        RemoveFile();
        return 1;
    }
    // The same bytes: the file's checksum must match the in-memory one.
    uint32_t fromFile = FileCRC32(QString::fromStdString(GFile));
    uint32_t inMemory = static_cast<uint32_t>(crc32_z(0L, GData.data(), GData.size()));
    if (fromFile != inMemory) {
        std::fprintf(stderr, "FileCRC32 %08x differs from zlib %08x\n", fromFile, inMemory);
        RemoveFile();
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    RemoveFile();
    return 0;
}
