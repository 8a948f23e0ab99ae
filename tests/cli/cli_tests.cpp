// The command line's large-job pieces: the split into shards, the
// destination's manifest (records that survive a crash cut short), the JSON
// they are written in.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <limits>
#include <numeric>
#include <random>
#include <set>

#include "../lib/posix_shims.h"
#include "cli/json.h"
#include "cli/manifest.h"
#include "cli/options.h"
#include "cli/shard.h"

namespace corvalis::cli {
namespace {

// A text is accepted only as exactly K/N with 1 <= K <= N; zero, signs, missing parts, trailing
// characters and spaces are refused. "2/3" is kept as index 1 of count 3.
TEST(Shard, ParsesOnlyIndexBelowCount) {
    struct Case {
        const char* text;
        bool ok;
        unsigned i, n;
    } cases[] = {
        // Parts count from 1, as split -n K/N does; the index kept is 0-based.
        {"1/1", true, 0, 1},   {"2/3", true, 1, 3},  {"3/3", true, 2, 3},   {"0/3", false, 0, 0},
        {"4/3", false, 0, 0},  {"1/0", false, 0, 0}, {"-1/3", false, 0, 0}, {"1/3x", false, 0, 0},
        {"1", false, 0, 0},    {"/3", false, 0, 0},  {"", false, 0, 0},     {" 1/3", false, 0, 0},
        {"1/ 3", false, 0, 0},
    };
    for (const Case& c : cases) {
        auto s = parseShard(c.text);
        EXPECT_EQ(s.has_value(), c.ok) << c.text;
        // The fields are compared only when both the parse and the case say it succeeded; a wrong
        // acceptance is already reported by the line above.
        if (s && c.ok) {
            EXPECT_EQ(s->index, c.i) << c.text;
            EXPECT_EQ(s->count, c.n) << c.text;
        }
    }
}

// Calls shardIndices once for each index 0..n-1 with the same keys and sizes, giving the file
// indices of every part.
std::vector<std::vector<std::size_t>> allShards(const std::vector<std::string>& keys,
                                                const std::vector<std::uint64_t>& sizes,
                                                unsigned n) {
    std::vector<std::vector<std::size_t>> parts;
    for (unsigned i = 0; i < n; ++i) parts.push_back(shardIndices(keys, sizes, {i, n}));
    return parts;
}

// Checks four properties of the split: each file lands in exactly one part, each part lists its
// indices in ascending order, the byte loads stay within one largest file of each other, and the
// parts depend on the keys rather than on list positions.
TEST(Shard, EveryFileInExactlyOnePartBalancedAndIndependentOfListOrder) {
    struct Case {
        const char* what;
        std::vector<std::uint64_t> sizes;
        unsigned n;
    } cases[] = {
        {"more parts than files", {5, 3}, 4},
        {"one part", {1, 2, 3}, 1},
        {"equal sizes", std::vector<std::uint64_t>(10, 271360), 3},
        {"empty files", {0, 0, 0, 0, 0, 0}, 3},
        {"one big many small", {1000000, 10, 10, 10, 10, 10, 10, 10}, 3},
        {"mixed",
         {4080640, 1541120, 2049024, 4080640, 271360, 271360, 189440, 3318784, 32768, 525312,
          779264, 2302976, 2556928},
         3},
    };
    for (const Case& c : cases) {
        std::vector<std::string> keys;
        for (std::size_t k = 0; k < c.sizes.size(); ++k)
            keys.push_back("/in/f" + std::to_string(k));
        const auto parts = allShards(keys, c.sizes, c.n);
        // seen counts how many parts hold each file; load collects each part's total bytes, in
        // part order.
        std::vector<int> seen(c.sizes.size(), 0);
        std::vector<std::uint64_t> load;
        for (const auto& part : parts) {
            EXPECT_TRUE(std::is_sorted(part.begin(), part.end())) << c.what;
            std::uint64_t bytes = 0;
            for (std::size_t idx : part) {
                ++seen[idx];
                bytes += c.sizes[idx];
            }
            load.push_back(bytes);
        }
        // A file left out of every part counts 0 and one put in two parts counts 2, so both fail
        // here.
        for (int s : seen) EXPECT_EQ(s, 1) << c.what;
        // Greedy largest-first: no part exceeds the lightest by more than the largest file.
        const auto largest = *std::max_element(c.sizes.begin(), c.sizes.end());
        // For "more parts than files", sizes 5 and 3 over 4 parts leave at least two parts empty,
        // so the heaviest part may hold at most 0 + 5 bytes, which forces the two files into
        // different parts.
        EXPECT_LE(*std::max_element(load.begin(), load.end()),
                  *std::min_element(load.begin(), load.end()) + largest)
            << c.what;

        // The same files listed in another order give the same parts (by key).
        std::vector<std::size_t> perm(keys.size());
        std::iota(perm.begin(), perm.end(), 0);
        // A fixed seed gives the same permutation on every run, so a failure repeats.
        std::shuffle(perm.begin(), perm.end(), std::mt19937(7));
        std::vector<std::string> keys2;
        std::vector<std::uint64_t> sizes2;
        for (std::size_t p : perm) {
            keys2.push_back(keys[p]);
            sizes2.push_back(c.sizes[p]);
        }
        const auto parts2 = allShards(keys2, sizes2, c.n);
        // Part i of the shuffled list must hold the same files as part i of the original; indices
        // point into different lists, so the parts are compared as sets of keys.
        for (unsigned i = 0; i < c.n; ++i) {
            std::set<std::string> a, b;
            for (std::size_t idx : parts[i]) a.insert(keys[idx]);
            for (std::size_t idx : parts2[i]) b.insert(keys2[idx]);
            EXPECT_EQ(a, b) << c.what << " part " << i;
        }
    }
}

// Only --dest has the fourth table field set, and only --dest is refused when given twice, while
// --range collects each value it is given. --resume has no value name, so "--resume=yes" is an
// unknown option.
TEST(CommandLine, ReadAgainstTheTable) {
    const Option table[] = {
        {"--dest", "DIR", "where\nto", true},
        {"--range", "R", "dates"},
        {"--resume", nullptr, "go on"},
    };
    // Fields left out of a case keep these defaults, so a case with only an error string expects
    // the parse to throw that message.
    struct Case {
        std::vector<std::string> args;
        std::string error{};  // empty: accepted
        std::string dest{};
        std::vector<std::string> ranges{}, operands{};
        bool resume = false, help = false;
    } cases[] = {
        {{"--dest", "d", "a.pst", "--resume"}, "", "d", {}, {"a.pst"}, true},
        {{"--dest=d=e", "--range", "1", "--range=2"}, "", "d=e", {"1", "2"}, {}},
        {{"--dest", "d", "--", "--resume", "-"}, "", "d", {}, {"--resume", "-"}},
        {{"-", "x"}, "", "", {}, {"-", "x"}},
        {{"--help", "--bogus"}, "", "", {}, {}, false, true},
        {{"--bogus", "--help"}, "unknown option '--bogus'"},
        {{"--resume=yes"}, "unknown option '--resume=yes'"},
        {{"-x"}, "unknown option '-x'"},
        {{"a", "--dest"}, "option --dest needs a value"},
        {{"--dest", "a", "--dest=b"}, "--dest given twice"},
    };
    // The cases show that options are read left to right: --help before an unknown option wins and
    // one after it does not, "--" turns every later word into an operand, a lone "-" is an
    // operand, and "--dest=d=e" splits at the first '='.
    for (const Case& c : cases) {
        std::vector<std::string> words = {"cmd"};
        words.insert(words.end(), c.args.begin(), c.args.end());
        std::vector<char*> argv;
        // argv points into the strings that words owns, so words must outlive the parse and must
        // not grow once argv is built.
        for (std::string& w : words) argv.push_back(w.data());
        const std::string what = ::testing::PrintToString(c.args);
        // A case that expects an error but parses fails on the first EXPECT; a case that expects
        // success but throws fails in the catch, where "" is compared with the message.
        try {
            const CommandLine line =
                parseCommandLine(table, static_cast<int>(argv.size()), argv.data());
            EXPECT_EQ(c.error, "") << what;
            EXPECT_EQ(line.help, c.help) << what;
            EXPECT_EQ(line.value("--dest"), c.dest) << what;
            EXPECT_EQ(line.values("--range"), c.ranges) << what;
            EXPECT_EQ(line.operands, c.operands) << what;
            EXPECT_EQ(line.has("--resume"), c.resume) << what;
        } catch (const UsageError& e) {
            EXPECT_EQ(e.message, c.error) << what;
        }
    }
    // With width 14 each description starts at column 14: "  --dest DIR  " is 2 + 10 + 2
    // characters. The second line of "where\nto" is indented to the same column.
    EXPECT_EQ(optionsHelp(table, 14),
              "  --dest DIR  where\n"
              "              to\n"
              "  --range R   dates\n"
              "  --resume    go on\n");
}

TEST(Json, FlatObjectsRoundTripAndAnythingElseIsRefused) {
    // Holds a quote, a backslash, a tab, a newline, the control byte 0x01, a UTF-8 é and the byte
    // 0xff, which is not valid UTF-8.
    const std::string tricky = "a \"quoted\" \\ back\tslash\n\x01 é \xff end";
    auto o = parseFlatObject("{\"k\": " + jsonString(tricky) + ", \"n\": 42, \"b\": true}");
    ASSERT_TRUE(o);
    // Everything survives the round trip except 0xff, which comes back as U+FFFD (EF BF BD in
    // UTF-8); numbers and booleans are read back as their text.
    EXPECT_EQ((*o)["k"], "a \"quoted\" \\ back\tslash\n\x01 é \xEF\xBF\xBD end");
    EXPECT_EQ((*o)["n"], "42");
    EXPECT_EQ((*o)["b"], "true");
    EXPECT_TRUE(parseFlatObject("{}"));
    EXPECT_EQ((*parseFlatObject(R"({"u": "\u00e9\u0041"})"))["u"], "éA");
    // Refused: empty input, an unclosed object, an unclosed string, a missing colon, a missing
    // value, trailing text, an array at the top, an unknown escape and a trailing comma.
    for (const char* bad : {"", "{", "{\"a\": 1", "{\"a\": \"x}", "{\"a\" 1}", "{\"a\": }",
                            "{\"a\": 1} trailing", "[1]", "{\"a\": \"\\q\"}", "{\"a\": 1,}"})
        EXPECT_FALSE(parseFlatObject(bad)) << bad;
}

// Each test gets a fresh directory made by mkdtemp, ending with a slash and removed as a whole
// afterwards.
class ManifestTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char tmpl[] = "/tmp/manifest-test.XXXXXX";
        dest_ = std::string(::mkdtemp(tmpl)) + "/";
    }
    void TearDown() override { std::filesystem::remove_all(dest_); }
    // The output holds a quote and the error holds a newline, so both must be escaped in the JSON
    // line; mtimeNs does not fit in 32 bits.
    static ManifestEntry entry(const std::string& source, FileState state) {
        ManifestEntry e;
        e.source = source;
        e.size = 271360;
        e.mtimeNs = 1700000000123456789;
        e.output = "0archive \"x\".pst/";
        e.state = state;
        e.filter = "--range 2015-01-01..2015-02-01";
        e.itemsCounted = 7;
        e.saved = 5;
        e.filteredOut = 1;
        e.skipped = 0;
        e.failed = 1;
        e.error = "line\nbreak";
        return e;
    }
    std::string dest_;
};

// Two writers on one destination write separate files; reading gives both files and all three
// records, and latestBySource keeps the complete record for a.pst over its earlier claiming one.
TEST_F(ManifestTest, RecordsOfSeveralWritersAreReadBackWholeAndTheLatestWins) {
    {
        ManifestWriter a, b;
        std::string err;
        ASSERT_TRUE(a.open(dest_, err)) << err;
        ASSERT_TRUE(b.open(dest_, err)) << err;
        EXPECT_NE(a.path(), b.path());  // one file per writer
        ASSERT_TRUE(a.append(entry("/in/a.pst", FileState::claiming)));
        ASSERT_TRUE(b.append(entry("/in/b.pst", FileState::claiming)));
        ASSERT_TRUE(a.append(entry("/in/a.pst", FileState::complete)));
    }
    // Both writers went out of scope with the block above, before the manifests are read.
    const ManifestContents c = readManifests(dest_);
    EXPECT_EQ(c.files, 2u);
    EXPECT_EQ(c.ignoredLines, 0u);
    ASSERT_EQ(c.entries.size(), 3u);
    const auto latest = latestBySource(c.entries);
    ASSERT_EQ(latest.size(), 2u);
    const ManifestEntry& a = latest.at("/in/a.pst");
    EXPECT_EQ(a.state, FileState::complete);
    const ManifestEntry want = entry("/in/a.pst", FileState::complete);
    EXPECT_EQ(a.output, want.output);
    EXPECT_EQ(a.mtimeNs, want.mtimeNs);
    EXPECT_EQ(a.filter, want.filter);
    EXPECT_EQ(a.error, want.error);
    EXPECT_EQ(a.saved, 5u);
    // Each record carries the writing process's pid.
    EXPECT_EQ(a.pid, ::getpid());
    EXPECT_EQ(latest.at("/in/b.pst").state, FileState::claiming);
}

TEST_F(ManifestTest, ARecordCutShortOrDamagedIsIgnoredAndTheRestKept) {
    std::string path;
    {
        ManifestWriter w;
        std::string err;
        ASSERT_TRUE(w.open(dest_, err)) << err;
        ASSERT_TRUE(w.append(entry("/in/a.pst", FileState::claiming)));
        path = w.path();
    }
    ManifestEntry later = entry("/in/a.pst", FileState::complete);
    // Set to the largest int64 value, so when this record is read whole it is expected to win over
    // the earlier claiming record.
    later.timeNs = std::numeric_limits<std::int64_t>::max();
    const std::string whole = later.toJsonLine();
    std::string unknownState = whole;
    // 10 is the length of "\"complete\"": the eight letters and their two quotes.
    unknownState.replace(unknownState.find("\"complete\""), 10, "\"finished\"");
    struct Case {
        const char* what;
        std::string tail;
        std::size_t entries, ignored;
        FileState state;
    } cases[] = {
        {"cut in the middle", whole.substr(0, whole.size() / 2), 1, 1, FileState::claiming},
        {"cut before its line end", whole.substr(0, whole.size() - 1), 1, 1, FileState::claiming},
        {"damaged line", "{\"source\": 12}\n", 1, 1, FileState::claiming},
        {"unknown state", unknownState, 1, 1, FileState::claiming},
        {"whole", whole, 2, 0, FileState::complete},
    };
    // The file's contents after the first record. Each case rewrites the file as these bytes plus
    // its tail, so the tails of earlier cases do not pile up.
    const std::string before = [&] {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }();
    // "cut before its line end" drops only the newline, yet the line is still ignored: a record
    // counts only with its line end.
    for (const Case& c : cases) {
        std::ofstream(path, std::ios::binary | std::ios::trunc) << before << c.tail;
        const ManifestContents m = readManifests(dest_);
        EXPECT_EQ(m.entries.size(), c.entries) << c.what;
        EXPECT_EQ(m.ignoredLines, c.ignored) << c.what;
        // An ignored tail leaves the first claiming record as the latest for a.pst.
        EXPECT_EQ(latestBySource(m.entries).at("/in/a.pst").state, c.state) << c.what;
    }
}

// No writer ever opened the destination, so there is no manifest folder; reading it gives zero
// files and no entries.
TEST_F(ManifestTest, NoManifestFolderReadsAsNothing) {
    const ManifestContents m = readManifests(dest_);
    EXPECT_EQ(m.files, 0u);
    EXPECT_TRUE(m.entries.empty());
}

#ifndef _WIN32  // the other process comes from fork()
// A claim is held by a live process only: one that holds it keeps others
// out and is named to them; one that ended without letting go leaves it free,
// named as the process whose claim is taken over; one let go is simply free.
TEST_F(ManifestTest, AClaimKeepsOthersOutWhileItsProcessLives) {
    enum class End { stillRunning, killed, released };
    struct Case {
        const char* what;
        End end;
        FileClaim::Outcome outcome;
        bool leftByChild;
    } cases[] = {
        {"held by a live process", End::stillRunning, FileClaim::Outcome::heldElsewhere, false},
        {"left by a killed process", End::killed, FileClaim::Outcome::taken, true},
        {"let go", End::released, FileClaim::Outcome::taken, false},
    };
    const std::string source = "/in/a.pst";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // ready carries the child's result after its take to the parent; go holds the child until
        // the parent lets it end.
        int ready[2], go[2];
        ASSERT_EQ(::pipe(ready), 0);
        ASSERT_EQ(::pipe(go), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            FileClaim mine;
            const char ok = mine.take(dest_, source) == FileClaim::Outcome::taken ? 'y' : 'n';
            (void)!::write(ready[1], &ok, 1);
            char wait = 0;
            (void)!::read(go[0], &wait, 1);  // until the parent has looked (or at once)
            if (c.end == End::released) mine.release();
            ::_exit(0);  // no destructor: a killed process lets go of nothing
        }
        char ok = 0;
        // True only when the child wrote 'y', meaning it took the claim.
        const bool taken = ::read(ready[0], &ok, 1) == 1 && ok == 'y';
        // The child is let go and reaped before the assertion leaves the loop, so it is not left
        // waiting on the pipe.
        if (!taken) {
            (void)!::write(go[1], "x", 1);
            ::waitpid(child, nullptr, 0);
        }
        ASSERT_TRUE(taken) << "the other process could not take the claim";
        // A killed or released claim must be gone before the parent tries; a claim still running
        // is tried while the child waits.
        if (c.end != End::stillRunning) {
            (void)!::write(go[1], "x", 1);
            ::waitpid(child, nullptr, 0);
        }
        FileClaim claim;
        EXPECT_EQ(claim.take(dest_, source), c.outcome) << claim.error;
        if (c.outcome == FileClaim::Outcome::heldElsewhere) {
            EXPECT_EQ(claim.holder.pid, child);
        }
        // leftBy is set only when the previous holder ended without releasing.
        EXPECT_EQ(claim.leftBy.has_value(), c.leftByChild);
        if (claim.leftBy) {
            const std::string named = "process " + std::to_string(child) + " on host ";
            // rfind at position 0 returns 0 only when the text starts with `named`.
            EXPECT_EQ(claim.leftBy->text().rfind(named, 0), 0u) << claim.leftBy->text();
        }
        if (c.end == End::stillRunning) {
            (void)!::write(go[1], "x", 1);
            ::waitpid(child, nullptr, 0);
        }
        // Every case closes all four pipe ends and releases the parent's claim, so the next case
        // starts from a free claim.
        for (int fd : {ready[0], ready[1], go[0], go[1]}) ::close(fd);
        claim.release();
    }
    // Nothing of the run's own is written through a link put in place of
    // DEST/.corvalis.
    std::filesystem::remove_all(dest_ + kManifestFolder);
    const std::string outside = dest_ + "outside";
    std::filesystem::create_directories(outside);
    // The manifest folder is replaced by a link to a folder outside; both the claim and the writer
    // must refuse it, and the outside folder must stay empty.
    std::filesystem::create_directory_symlink(outside, dest_ + kManifestFolder);
    {
        FileClaim linked;
        EXPECT_EQ(linked.take(dest_, source), FileClaim::Outcome::unavailable);
        EXPECT_NE(linked.error.find("a symbolic link is in place of the folder"), std::string::npos)
            << linked.error;
        ManifestWriter writer;
        std::string err;
        EXPECT_FALSE(writer.open(dest_, err));
        EXPECT_NE(err.find("a symbolic link is in place of the folder"), std::string::npos) << err;
        EXPECT_TRUE(std::filesystem::is_empty(outside));
    }
    std::filesystem::remove(dest_ + kManifestFolder);

    // A claim changed since it was looked at (another run had it) is told.
    const std::int64_t stamp = claimStamp(dest_, source);
    FileClaim claim;
    ASSERT_EQ(claim.take(dest_, source), FileClaim::Outcome::taken);
    EXPECT_FALSE(claim.changedSince(stamp));
    claim.release();
    ASSERT_EQ(claim.take(dest_, source), FileClaim::Outcome::taken);
    // The second take makes a new claim, so it counts as changed against the stamp read before the
    // first take.
    EXPECT_TRUE(claim.changedSince(stamp));
}
#endif

}  // namespace
}  // namespace corvalis::cli
