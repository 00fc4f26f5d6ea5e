// Runs a fuzz target without libFuzzer, so that the sanitized g++ build of ./test.sh keeps every
// target compiling and clean: each corpus file given, then a fixed number of inputs mutated from
// them with a seeded generator (the same inputs on every run).
//   <target>_smoke [--inputs N] [--seed S] CORPUS_FOLDER_OR_FILE...
// An input that ends the process is left in "<target>_smoke.crash" in the working folder;
// passing that file as the only argument runs it again.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <string_view>
#include <vector>

// Feeds inputs one at a time to the linked target's entry point and gets to its closing message
// only if the process survives them all. main loads the corpus into memory, opens the crash file,
// runs the corpus inputs unchanged and then draws the generated ones from Mutator. Both kinds go
// through Run, which relies on main having set g_crashPath and g_crashFile first. A finding is not
// a return value: the target ends the process, so nothing after the loops runs in that case.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
// Weak, so a target that does not define it still links; its address is then null, which main
// tests before calling.
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);

namespace {

using Input = std::string;

// Limits generated inputs only; corpus files run at their full length.
constexpr size_t kMaxInputBytes = 4096;

// Bytes and words that the project's parsers give meaning to.
constexpr std::string_view kTokens[] = {"\n",
                                        "\r\n",
                                        "\r",
                                        "\t",
                                        " ",
                                        "=",
                                        ",",
                                        "\"",
                                        "'",
                                        "\\",
                                        "/",
                                        "..",
                                        "-",
                                        "+",
                                        "0",
                                        "-1",
                                        "2147483647",
                                        "2147483648",
                                        "4294967296",
                                        "65535",
                                        "65536",
                                        "\xEF\xBB\xBF",
                                        "\xFF\xFE",
                                        "\xFE\xFF",
                                        "\xD8\x00",
                                        "pid=",
                                        "ppid=",
                                        "version=",
                                        "ipaddress=",
                                        "passkey=",
                                        "-port=",
                                        "-autolaunchid=",
                                        "-scratchdir=\"",
                                        "-verbose",
                                        "-nooption",
                                        "{",
                                        "}",
                                        "[",
                                        "]",
                                        "(",
                                        ")",
                                        "^",
                                        "@\"",
                                        "@?",
                                        "b7",
                                        "r",
                                        "|",
                                        "$(touch x)",
                                        "`id`",
                                        ";",
                                        "\xC3\xA9",
                                        std::string_view("\0", 1),
                                        "<?xml",
                                        "<plist",
                                        "<dict>",
                                        "<key>",
                                        "<string>",
                                        "bplist00",
                                        "exit\n",
                                        "stop\n"};

std::string g_crashPath;
int g_crashFile = -1;

// Every input is written out before it runs, so that whatever ends the process (a failed check,
// a sanitizer report, a signal) leaves it behind; a clean run removes the file at the end. The
// file stays open and is overwritten in place: truncating it on every open flushes it to disk.
void Run(const Input& input) {
    // Write first, then cut to length: after a 10-byte input, a 4-byte one replaces the first 4
    // bytes and ftruncate drops the 6 stale ones. A short write counts as a failure too, since the
    // file would not reproduce the input.
    if (pwrite(g_crashFile, input.data(), input.size(), 0) != static_cast<ssize_t>(input.size()) ||
        ftruncate(g_crashFile, static_cast<off_t>(input.size())) != 0) {
        std::perror(g_crashPath.c_str());
        std::exit(2);
    }
    LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(input.data()), input.size());
}

// Keeps the order of the command line, and sorts by path within a folder, because Mutator picks
// entries by index. A file that cannot be opened contributes an empty input rather than an error.
std::vector<Input> ReadCorpus(const std::vector<std::string>& paths) {
    std::vector<Input> corpus;
    auto add = [&](const std::filesystem::path& path) {
        std::ifstream file(path, std::ios::binary);
        corpus.emplace_back(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    };
    for (const std::string& path : paths) {
        if (std::filesystem::is_directory(path)) {
            std::vector<std::filesystem::path> files;
            for (const auto& entry : std::filesystem::directory_iterator(path)) {
                files.push_back(entry.path());
            }
            std::sort(files.begin(), files.end());  // the same order, so the same inputs
            std::for_each(files.begin(), files.end(), add);
        } else {
            add(path);
        }
    }
    return corpus;
}

// Derives inputs from random corpus entries. It holds the corpus by reference, so the corpus must
// outlive it and stay unchanged.
class Mutator {
  public:
    Mutator(const std::vector<Input>& corpus, uint32_t seed) : FCorpus(corpus), FRandom(seed) {}

    // Applies 1 to 4 mutations to a copy of one entry, or to an empty input when there is no
    // corpus. The size is cut after the last step, so the steps themselves may exceed the limit.
    Input Next() {
        Input input = FCorpus.empty() ? Input() : FCorpus[Below(FCorpus.size())];
        const size_t steps = 1 + Below(4);
        for (size_t i = 0; i < steps; ++i) {
            Mutate(input);
        }
        if (input.size() > kMaxInputBytes) {
            input.resize(kMaxInputBytes);
        }
        return input;
    }

  private:
    // A number from 0 to limit - 1. Zero is handled apart because limit - 1 would wrap around to
    // the largest size_t.
    size_t Below(size_t limit) {
        return limit == 0 ? 0 : std::uniform_int_distribution<size_t>(0, limit - 1)(FRandom);
    }
    // The end counts as a position, so inserts can append and an empty input has position 0.
    // Anything beyond the end would make insert, erase and substr throw.
    size_t Position(const Input& input) { return Below(input.size() + 1); }

    void Mutate(Input& input) {
        switch (Below(7)) {
            case 0:
                if (!input.empty()) {
                    // Flips a single bit: with bit 5 chosen, 'a' (0x61) becomes 'A' (0x41).
                    input[Below(input.size())] ^= static_cast<char>(1 << Below(8));
                }
                break;
            case 1:
                if (!input.empty()) {
                    input[Below(input.size())] = static_cast<char>(Below(256));
                }
                break;
            case 2:
                input.insert(Position(input), kTokens[Below(std::size(kTokens))]);
                break;
            case 3: {
                const size_t at = Position(input);
                // The + 1 lets the removal reach the end: with 5 bytes and at = 3, Below(3)
                // removes 0, 1 or 2 bytes.
                input.erase(at, Below(input.size() - at + 1));
                break;
            }
            case 4: {
                const size_t at = Position(input);
                // Copied out before the insert, which shifts the bytes it came from.
                const Input part = input.substr(at, Below(input.size() - at + 1));
                input.insert(Position(input), part);
                break;
            }
            case 5:
                // Splices in a piece of a corpus entry, possibly the same one the input started
                // from.
                if (!FCorpus.empty()) {
                    const Input& other = FCorpus[Below(FCorpus.size())];
                    const size_t from = Position(other);
                    input.insert(Position(input),
                                 other.substr(from, Below(other.size() - from + 1)));
                }
                break;
            // Below(7) yields 6 here: a run of 0 to 63 equal bytes.
            default:
                input.insert(Position(input), Below(64), static_cast<char>(Below(256)));
                break;
        }
    }

    const std::vector<Input>& FCorpus;
    // Each draw advances this state, so adding, removing or reordering draws changes the inputs
    // that a given seed produces.
    std::mt19937 FRandom;
};

}  // namespace

int main(int argc, char** argv) {
    if (LLVMFuzzerInitialize) {
        // Runs before the arguments are read, since it receives pointers to argc and argv and may
        // change them.
        LLVMFuzzerInitialize(&argc, &argv);
    }
    long inputs = 0;
    uint32_t seed = 1;
    std::vector<std::string> paths;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        // As the last argument, without a value, the flag is taken as a path. A value that is not
        // a number gives 0, which runs the corpus alone.
        if (argument == "--inputs" && i + 1 < argc) {
            inputs = std::strtol(argv[++i], nullptr, 10);
        } else if (argument == "--seed" && i + 1 < argc) {
            seed = static_cast<uint32_t>(std::strtoul(argv[++i], nullptr, 10));
        } else {
            paths.push_back(argument);
        }
    }
    // Must come before the first Run: when the crash file itself is the argument, Run overwrites
    // it, and by then its bytes have to be in memory.
    const std::vector<Input> corpus = ReadCorpus(paths);
    // Dropping the folder of argv[0] puts the file in the working folder.
    g_crashPath = std::filesystem::path(argv[0]).filename().string() + ".crash";
    // If this fails, the descriptor is -1 and the first Run exits with 2 at its pwrite.
    g_crashFile = open(g_crashPath.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    for (const Input& input : corpus) {
        Run(input);
    }
    Mutator mutator(corpus, seed);
    for (long i = 0; i < inputs; ++i) {
        Run(mutator.Next());
    }
    close(g_crashFile);
    std::filesystem::remove(g_crashPath);
    std::printf("%zu corpus inputs and %ld generated inputs ran without a finding\n", corpus.size(),
                inputs);
    return 0;
}
