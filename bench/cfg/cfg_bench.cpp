// Loading plus macro expansion of large configuration files, beside a loop that only reads the
// same file line by line: the parser should cost a small multiple of the reading, and both should
// grow linearly with the number of lines.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "CfgFile.h"

namespace {

const CfgFile::Macros kMacros = {
    {"$APPDIR", "/Applications/Sample App.app/Contents/app"},
    {"$BINDIR", "/Applications/Sample App.app/Contents/MacOS"},
    {"$ROOTDIR", "/Applications/Sample App.app"},
};

// The five sections in turn, each with a fifth of the lines; about half the values hold a macro.
std::string makeContent(long lines) {
    const char* const sections[] = {"[Application]", "[JavaOptions]", "[AppCDSJavaOptions]",
                                    "[AppCDSGenerateCacheJavaOptions]", "[ArgOptions]"};
    std::string out;
    for (long i = 0; i < lines; ++i) {
        if (i % (lines / 5) == 0 && i / (lines / 5) < 5) {
            out += sections[i / (lines / 5)];
            out += '\n';
        }
        const std::string n = std::to_string(i);
        switch (i % 6) {
            case 0:
                out += "app.classpath=$APPDIR/lib/dependency-" + n + ".jar\n";
                break;
            case 1:
                out += "java-options=-Dsample.property." + n + "=value\n";
                break;
            case 2:
                out += "java-options=-Djava.library.path=$BINDIR/lib" + n + "\n";
                break;
            case 3:
                out += "arguments=--option-" + n + "\n";
                break;
            case 4:
                out += "app.modulepath=$ROOTDIR/Contents/mods/" + n + "\n";
                break;
            default:
                out += "java-options=-Xss" + n + "k\n";
                break;
        }
    }
    return out;
}

// Writes each size's file once, into a directory removed at exit.
class Files {
  public:
    ~Files() {
        for (const auto& f : files) {
            unlink(f.second.c_str());
        }
        if (!dir.empty()) {
            rmdir(dir.c_str());
        }
    }

    const std::string& get(long lines) {
        auto it = files.find(lines);
        if (it != files.end()) {
            return it->second;
        }
        if (dir.empty()) {
            std::string pattern =
                std::string(getenv("TMPDIR") ? getenv("TMPDIR") : "/tmp") + "/cfg_bench.XXXXXX";
            if (mkdtemp(&pattern[0]) == nullptr) {
                throw std::runtime_error("mkdtemp failed");
            }
            dir = pattern;
        }
        const std::string path = dir + "/lines-" + std::to_string(lines) + ".cfg";
        const std::string content = makeContent(lines);
        std::ofstream(path, std::ios::binary) << content;
        return files[lines] = path;
    }

  private:
    std::string dir;
    std::map<long, std::string> files;
};

Files files;

void BM_GetlineBaseline(benchmark::State& state) {
    const std::string& path = files.get(state.range(0));
    for (auto _ : state) {
        std::ifstream input(path, std::ios::in | std::ios::binary);
        std::string line;
        size_t bytes = 0;
        while (std::getline(input, line)) {
            bytes += line.size();
        }
        benchmark::DoNotOptimize(bytes);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

// What any parser that keeps each value as a string of its own pays at least: the reading plus
// one copy of every line, kept in a list.
void BM_GetlineAndKeepLines(benchmark::State& state) {
    const std::string& path = files.get(state.range(0));
    for (auto _ : state) {
        std::ifstream input(path, std::ios::in | std::ios::binary);
        std::string line;
        std::vector<std::string> lines;
        while (std::getline(input, line)) {
            lines.push_back(line);
        }
        benchmark::DoNotOptimize(lines.data());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_Load(benchmark::State& state) {
    const std::string& path = files.get(state.range(0));
    for (auto _ : state) {
        const CfgFile loaded = CfgFile::load(path);
        benchmark::DoNotOptimize(&loaded);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_LoadAndExpand(benchmark::State& state) {
    const std::string& path = files.get(state.range(0));
    for (auto _ : state) {
        const CfgFile expanded = CfgFile::load(path).expandMacros(kMacros);
        benchmark::DoNotOptimize(&expanded);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

// A root ending in '$' and "$ROOTDIR" followed by "ROOTDIR" n times: each pass would resolve the
// one name that the pass before formed. The pass bound refuses the value after 16 passes, so the
// time grows with n, not with n squared.
void BM_ExpandNamesFormedByTheRoot(benchmark::State& state) {
    const CfgFile::Macros macros = {{"$APPDIR", "/Applications/x$/Contents/app"},
                                    {"$BINDIR", "/Applications/x$/Contents/MacOS"},
                                    {"$ROOTDIR", "/Applications/x$"}};
    std::string value = "$ROOTDIR";
    for (long i = 0; i < state.range(0); ++i) {
        value += "ROOTDIR";
    }
    CfgFile cfg;
    cfg.setPropertyValue(SectionName::ArgOptions, PropertyName::arguments, {value});
    for (auto _ : state) {
        try {
            benchmark::DoNotOptimize(cfg.expandMacros(macros));
            state.SkipWithError("the value was expanded");
        } catch (const std::runtime_error&) {
        }
    }
    state.SetBytesProcessed(state.iterations() * static_cast<long>(value.size()));
}

BENCHMARK(BM_GetlineBaseline)
    ->RangeMultiplier(10)
    ->Range(1000, 1000000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GetlineAndKeepLines)
    ->RangeMultiplier(10)
    ->Range(1000, 1000000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Load)->RangeMultiplier(10)->Range(1000, 1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadAndExpand)
    ->RangeMultiplier(10)
    ->Range(1000, 1000000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExpandNamesFormedByTheRoot)
    ->Arg(1000)
    ->Arg(4000)
    ->Arg(16000)
    ->Arg(64000)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
