// The server's pure parts: encoders, matching, rule parsing, name safety, check values.

#include "common/Compression.h"
#include "common/FileUtils.h"
#include "common/FileMask.h"
#include "common/Md5.h"
#include "support/QtPrinters.h"
#include "support/ScopedEnv.h"
#include "support/TempFolder.h"
#include "tools/appserver/Base64.h"
#include "tools/appserver/FaultRules.h"
#include "tools/appserver/LogTime.h"
#include "tools/appserver/PublishedTree.h"
#include "tools/appserver/WireRequest.h"

#include <QByteArray>
#include <QDateTime>
#include <QFile>
#include <QRandomGenerator>

#include <gtest/gtest.h>

#include <ctime>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Sizes 0 to 69 cover each remainder of size modulo 3 many times, which exercises every Base64
// padding tail. Every size is compared with Qt's own encoder.
TEST(AppServerBase64, MatchesQtForEveryTailLengthAndRandomBytes)
{
    QRandomGenerator random(42);
    std::vector<int> sizes;
    for (int size = 0; size < 70; ++size)
        sizes.push_back(size);
    // Around the steps the encoder takes a long input in, and past them.
    sizes.insert(sizes.end(), {4095, 4096, 12287, 12288, 12289, 24575, 24577, 24578, 100000, 100001});
    for (const int size : sizes) {
        QByteArray bytes(size, Qt::Uninitialized);
        for (char& c : bytes)
            c = char(random.bounded(256));
        // The "prefix" already in the string checks that AppendBase64 appends to its output rather
        // than overwriting it.
        std::string out = "prefix";
        AppendBase64(reinterpret_cast<const unsigned char*>(bytes.constData()), size_t(size), out);
        EXPECT_EQ(out, "prefix" + bytes.toBase64().toStdString()) << "size " << size;
    }
}

// One table row: a name, a mask, and whether the mask must match the name.
struct MaskCase {
    const char* Name;
    const char* Mask;
    bool Matches;
};

class FileMaskTest : public testing::TestWithParam<MaskCase> {};

TEST_P(FileMaskTest, MatchesLikeTheFileSystemIgnoringCase)
{
    EXPECT_EQ(MatchesFileMask(QString::fromUtf8(GetParam().Name), QString::fromUtf8(GetParam().Mask)), GetParam().Matches);
}

// "a.ini.bak" shows that a mask must cover the whole name. "README" against "*.*" shows that a dot
// in the mask does not require one in the name. "?" stands for exactly one character. The Cyrillic
// row folds case beyond ASCII. "abcabd" against "*ab?" needs the star to stretch past the first
// "ab". An empty name matches "*", but an empty mask matches nothing.
INSTANTIATE_TEST_SUITE_P(Table, FileMaskTest,
    testing::Values(MaskCase {"Qeb2Clnt.ini", "*.INI", true}, MaskCase {"a.ini.bak", "*.INI", false},
        MaskCase {"MainController.exe", "MAINCONTROLLER.EXE", true}, MaskCase {"README", "*.*", true},
        MaskCase {"a.bpl", "?.BPL", true}, MaskCase {"ab.bpl", "?.BPL", false}, MaskCase {"x", "*", true},
        MaskCase {"Отчёт.FR3", "отчёт.fr3", true}, MaskCase {"abcabd", "*ab?", true}, MaskCase {"", "*", true},
        MaskCase {"a", "", false}, MaskCase {"KILLCACHE.BAT", "KILLCACHE.BAT", true}));

TEST(FileMaskKeys, FoldersFollowTheMaskPartsAndFilesMatchAtEveryLevel)
{
    // The mask splits into one part per folder level; keys use backslashes and are matched part by
    // part.
    const QStringList mask = SplitFileMask(QStringLiteral("Reports/*.fr3"));
    EXPECT_EQ(mask, QStringList({QStringLiteral("Reports"), QStringLiteral("*.fr3")}));
    EXPECT_TRUE(KeyMatchesMask(QStringLiteral("reports\\A.FR3"), mask));
    EXPECT_TRUE(KeyMatchesMask(QStringLiteral("Reports"), mask)); // a file named like the folder part
    EXPECT_FALSE(KeyMatchesMask(QStringLiteral("Reports\\sub\\a.fr3"), mask));
    // A one-part mask does not reach into a folder, even one whose own name would match it.
    EXPECT_FALSE(KeyMatchesMask(QStringLiteral("old.bpl\\x.bpl"), SplitFileMask(QStringLiteral("*.BPL"))));
    // Doubled and trailing separators leave no empty parts.
    EXPECT_EQ(SplitFileMask(QStringLiteral("a\\\\b\\")), QStringList({QStringLiteral("a"), QStringLiteral("b")}));
}

TEST(TrustCode, DigestsTheNameAndTheListedAttributesAsUtf16)
{
    // Reference values from md5sum over iconv -t UTF-16LE.
    const auto none = [](const QString&) { return QString(); };
    // The lookup returns empty for every attribute, so only the name feeds the digest here.
    EXPECT_EQ(TrustCode(QStringLiteral("SESSIONPROVIDERlogin"), none), QStringLiteral("DA4DD34F7FF35A06D7CBAD96FD413CCC"));
    const auto attrs = [](const QString& AName) {
        if (AName == QLatin1String("action"))
            return QStringLiteral("fetch");
        if (AName == QLatin1String("ID"))
            return QStringLiteral("7");
        if (AName == QLatin1String("ref_name"))
            return QStringLiteral("MyRef");
        return QString();
    };
    EXPECT_EQ(TrustCode(QStringLiteral("REFERENCE"), attrs), QStringLiteral("B5D4D3A57BF5CD2EE25B48F0C05F50CA"));
}

// One table row: a rule line that must be refused, and a fragment its error message must contain.
struct RuleError {
    const char* Line;
    const char* Fragment;
};

class FaultRuleErrors : public testing::TestWithParam<RuleError> {};

TEST_P(FaultRuleErrors, NameTheProblem)
{
    TFaultRules rules;
    // Reaching FAIL means the line was accepted. A refusal of any type other than EConvertError
    // escapes this catch and fails the test too.
    try {
        rules.AddRule(QString::fromUtf8(GetParam().Line));
        FAIL() << "accepted " << GetParam().Line;
    } catch (const EConvertError& e) {
        EXPECT_TRUE(e.Message().contains(QString::fromUtf8(GetParam().Fragment))) << e.Message().toStdString();
    }
}

// The rows cover a missing on= or do=, an unknown action, a non-numeric code, qeb text without its
// prefix, a redirect with no location, an unclosed quote, an unknown key and polls below 1.
INSTANTIATE_TEST_SUITE_P(Table, FaultRuleErrors,
    testing::Values(RuleError {"do=error", "on= is missing"}, RuleError {"on=*", "do= is missing"},
        RuleError {"on=* do=explode", "unknown do=explode"}, RuleError {"on=* do=error code=x", "code is not a number"},
        RuleError {"on=* do=qeb text=oops", "must begin with QEB-"}, RuleError {"on=* do=redirect", "location= is missing"},
        RuleError {"on=* do=error message=\"open", "unclosed quote"}, RuleError {"on=* do=error colour=red", "unknown key colour"},
        RuleError {"on=* do=long-job polls=0", "polls= must be at least 1"}));

TEST(FaultRules, MatchByOperationObjectAndActionWithSkipAndTimes)
{
    TFaultRules rules;
    // With skip=1 times=2, the first matching call is passed over, the next two fire, and later
    // calls get nothing. Inside the quoted message, \" gives a literal quote.
    rules.AddRule(QStringLiteral("on=CLIENTUPDATE/get_file do=error code=5 message=\"Нет \\\"файла\\\"\" skip=1 times=2"));
    rules.AddRule(QStringLiteral("on=job_get_status do=http500 # comment"));
    rules.AddRule(QStringLiteral("# only a comment"));
    // The lambda holds rules by reference, so each call advances the rule's skip and times counts.
    // The object is written upper-case in the rule and lower-case here, so it is matched ignoring
    // case.
    const auto take = [&] { return rules.Take(true, QStringLiteral("job_process"), QStringLiteral("clientupdate"), QStringLiteral("get_file")); };
    EXPECT_EQ(take(), nullptr); // skipped once
    const TFaultRule* rule = take();
    ASSERT_NE(rule, nullptr);
    EXPECT_EQ(rule->MakeFault().Message(), QStringLiteral("Нет \"файла\""));
    EXPECT_EQ(rule->MakeFault().Code, 5);
    EXPECT_NE(take(), nullptr);
    EXPECT_EQ(take(), nullptr); // fired twice already
    // The same object with a different action does not match the get_file rule.
    EXPECT_EQ(rules.Take(true, QStringLiteral("job_process"), QStringLiteral("CLIENTUPDATE"), QStringLiteral("compare_files")), nullptr);
    EXPECT_EQ(rules.Take(true, QStringLiteral("job_get_status"), QString(), QString()), nullptr); // not an error kind
    // The http500 rule is returned only when the first argument is false.
    EXPECT_NE(rules.Take(false, QStringLiteral("job_get_status"), QString(), QString()), nullptr);
}

// Each entry is a code, a parameter and a flag; rows that give a parameter set the flag true.
TEST(IgnoreRequests, CoverEveryEntryByCodeAndParameterOrTheCodeAlone)
{
    EServerFault fault(7, QStringLiteral("x"));
    fault.Ignorable = true;
    // While the fault has no IgnoreEntries, an entry with its code alone covers it.
    EXPECT_TRUE(IgnoreCovers({{QStringLiteral("7"), QString(), false}}, fault));
    EXPECT_FALSE(IgnoreCovers({{QStringLiteral("8"), QString(), false}}, fault));
    fault.IgnoreEntries = {{QStringLiteral("10"), QStringLiteral("a")}, {QStringLiteral("11"), QStringLiteral("b")}};
    // Once the fault lists entries, every listed entry must be covered. Its own code 7 no longer
    // counts, and covering 10 alone leaves 11 uncovered.
    EXPECT_FALSE(IgnoreCovers({{QStringLiteral("7"), QString(), false}}, fault));
    EXPECT_FALSE(IgnoreCovers({{QStringLiteral("10"), QStringLiteral("a"), true}}, fault));
    EXPECT_TRUE(IgnoreCovers({{QStringLiteral("10"), QStringLiteral("a"), true}, {QStringLiteral("11"), QString(), false}}, fault));
    // A wrong parameter for code 10 fails, even with 11 covered.
    EXPECT_FALSE(IgnoreCovers({{QStringLiteral("10"), QStringLiteral("z"), true}, {QStringLiteral("11"), QString(), false}}, fault));
    fault.Ignorable = false;
    // A fault that is not Ignorable is covered by nothing.
    EXPECT_FALSE(IgnoreCovers({{QStringLiteral("10"), QString(), false}, {QStringLiteral("11"), QString(), false}}, fault));
}

struct NameCase {
    const char* Wire;
    const char* Parts; // joined with "|", or null when refused
};

class SafeNames : public testing::TestWithParam<NameCase> {};

TEST_P(SafeNames, RefuseEverythingThatCouldLeaveTheRoot)
{
    const QString wire = QString::fromUtf8(GetParam().Wire);
    // A null Parts means SafeParts must throw EServerFault. Otherwise the parts it returns are
    // joined with "|" and compared.
    if (GetParam().Parts == nullptr) {
        EXPECT_THROW(TPublishedTree::SafeParts(wire), EServerFault);
    } else {
        EXPECT_EQ(TPublishedTree::SafeParts(wire).join(QLatin1Char('|')), QString::fromUtf8(GetParam().Parts));
    }
}

// A single leading backslash is dropped, and forward slashes split like backslashes. "..", ".",
// absolute paths, shares, drive letters, an empty part from a doubled separator, an empty name and
// a colon are all refused, unlike SplitFileMask, which drops empty parts.
INSTANTIATE_TEST_SUITE_P(Table, SafeNames,
    testing::Values(NameCase {"a.bpl", "a.bpl"}, NameCase {"\\sub\\a.bpl", "sub|a.bpl"}, NameCase {"sub/a.bpl", "sub|a.bpl"},
        NameCase {"..\\etc\\passwd", nullptr}, NameCase {"sub\\..\\..\\x", nullptr}, NameCase {"/etc/passwd", nullptr},
        NameCase {"\\\\server\\share\\x", nullptr}, NameCase {"C:\\x", nullptr}, NameCase {"a\\\\b", nullptr},
        NameCase {".\\a", nullptr}, NameCase {"", nullptr}, NameCase {"a.bpl:stream", nullptr}));

// A published file rewritten in place with its size kept and its modification time set back
// (as a copy that keeps times does) is summed again: only its change time shows the write.
TEST(PublishedTree, AFileRewrittenInPlaceWithItsTimeSetBackIsSummedAgain)
{
    TempFolder root;
    const QString path = root.Write(QStringLiteral("core.bpl"), "version one");
    TResource all;
    all.Name = QStringLiteral("ALL");
    all.Masks = {QStringLiteral("*")};
    TResourceList resources;
    resources.Resources.push_back(all);
    // The same tree object is asked again after the rewrite, so the second sum shows whether it
    // noticed the write.
    const TPublishedTree tree(root.Path(), resources);
    const auto sumNow = [&] {
        const std::vector<TPublishedFile> files = tree.List({QStringLiteral("ALL")});
        EXPECT_EQ(files.size(), 1u);
        // An empty listing returns 0 rather than calling front() on an empty vector. The size
        // check then reports it, and the CRC comparison fails.
        return files.empty() ? 0u : tree.Crc32(files.front());
    };
    // "version one" is 11 bytes, summed from a starting CRC of 0.
    EXPECT_EQ(sumNow(), UpdateCRC32(0, "version one", 11));
    struct stat before {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &before), 0);
    // The change time has a clock tick's grain: rewritten until the write lands on a later tick.
    struct stat after {};
    // At most 200 tries 5 ms apart, which gives the change time about a second to move.
    for (int attempt = 0; attempt < 200; ++attempt) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        // ReadWrite without Truncate overwrites only the first 7 bytes. The file becomes "VERSION
        // one" and stays 11 bytes long.
        file.write("VERSION");
        file.close();
        // The first entry sets the access time and the second the modification time, both back to
        // their old values. utimensat cannot set the change time, so the write still shows there.
        const struct timespec times[2] = {before.st_atim, before.st_mtim};
        ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
        ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &after), 0);
        if (after.st_ctim.tv_sec != before.st_ctim.tv_sec || after.st_ctim.tv_nsec != before.st_ctim.tv_nsec)
            break;
        ::usleep(5000);
    }
    // These checks confirm that size and modification time look untouched, which leaves the change
    // time as the only sign of the write.
    ASSERT_EQ(after.st_size, before.st_size);
    ASSERT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    // The expected sum is the new content's, proving the tree summed the file again.
    EXPECT_EQ(sumNow(), UpdateCRC32(0, "VERSION one", 11));
}

TEST(WireRequest, DecodesTheFormAndRefusesBrokenEscapes)
{
    // %5F decodes to "_", "+" to a space and %2B to "+". "flag" has no "=", so its value is empty.
    const TWireRequest request = DecodeWireRequest("application/x-www-form-urlencoded;charset=utf-8", "", "",
        "method=job%5Fget%5Fstatus&sessionid=42&job_id=7&text=a%20b+c%2B&flag");
    EXPECT_EQ(request.Method, "job_get_status");
    EXPECT_EQ(request.SessionId, 42);
    EXPECT_EQ(request.Field("job_id"), "7");
    EXPECT_EQ(request.Field("text"), "a b c+");
    EXPECT_EQ(request.Field("flag"), "");
    // Asking for a field the body does not carry throws instead of returning empty.
    EXPECT_THROW(request.Field("task"), EServerFault);
    // These are refused in turn: a cut-off escape, a non-numeric sessionid, and a body that
    // carries only task=.
    EXPECT_THROW(DecodeWireRequest("application/x-www-form-urlencoded", "", "", "method=a%4"), EServerFault);
    EXPECT_THROW(DecodeWireRequest("application/x-www-form-urlencoded", "", "", "method=a&sessionid=x1"), EServerFault);
    EXPECT_THROW(DecodeWireRequest("application/x-www-form-urlencoded", "", "", "task=x"), EServerFault);
}

// Plain runs are copied whole between escapes: every boundary of a run must still decode.
TEST(WireRequest, PercentDecodeAtEveryRunBoundary)
{
    // The rows put escapes at the start, the middle, the end and back to back. Lower-case hex is
    // accepted. UTF-8 escapes decode to their raw bytes, and one row has a 5000-character run
    // before an escape.
    const std::pair<std::string, std::string> rows[] = {{"", ""}, {"abc", "abc"}, {"+", " "}, {"%41", "A"},
        {"+a+", " a "}, {"%41bc", "Abc"}, {"ab%41", "abA"}, {"a%2B%2b+b", "a++ b"}, {"++%20%20", "    "},
        {"%D1%8F", "\xD1\x8F"}, {std::string(5000, 'x') + "%41", std::string(5000, 'x') + "A"}};
    for (const auto& [text, expected] : rows)
        EXPECT_EQ(PercentDecode(text), expected) << text.substr(0, 20);
    // These are broken: a lone "%", a single hex digit, a non-hex digit in either position, and
    // "%" followed by "%41".
    for (const char* broken : {"%", "%4", "a%4", "%G1", "%1G", "ab%", "%%41"})
        EXPECT_THROW(PercentDecode(broken), EServerFault) << broken;
}

TEST(WireRequest, CompressedBodyThatLiesAboutItsSizeStopsAtTheLimit)
{
    // A small body that inflates past the request limit while its trailer claims 16 bytes.
    QByteArray member = GzipCompress(QByteArray(qsizetype(MaxRequestText) + 1, 'a'));
    // A gzip member ends with the input size as four little-endian bytes; these overwrite it with
    // 16.
    const qsizetype at = member.size() - 4;
    member[at] = char(16);
    member[at + 1] = member[at + 2] = member[at + 3] = char(0);
    const std::string body = (Compression::Mark + member).toStdString();
    // The body itself stays under 1 MiB, so the refusal can only come from counting the inflated
    // bytes, not from trusting the trailer.
    EXPECT_LT(body.size(), size_t(1) << 20);
    EXPECT_THROW(DecodeWireRequest("application/octet-stream", "job_process", "0", body), EServerFault);
}

} // namespace

// The text of a second is kept from line to line: it must give way to the next second and
// back, in a zone away from UTC, with the milliseconds cut (not rounded) from the nanoseconds.
TEST(LogTime, WritesTheLocalTimeOfEachMoment)
{
    {
        // In POSIX TZ syntax "MSK-3" is three hours east of UTC, and tzset makes the C library
        // reread TZ.
        ScopedEnv zone("TZ", "MSK-3");
        tzset();
        const qint64 base = 1798750799LL * 1000; // 23:59:59 local time, the last second of a year
        // The moments stay in one second, cross into the next year, go back to the earlier second,
        // jump 40 days back and a minute ahead, and end at the epoch, so the kept second text must
        // be replaced each time it changes.
        const qint64 moments[] = {base, base + 999, base + 1000, base + 1001, base + 5, base - 86400000LL * 40 + 7,
            base + 60000, 0};
        for (const qint64 ms : moments) {
            // Every nanosecond count ends in 999999, so rounding would carry into the next
            // millisecond. For example, 999 ms becomes 999999999 ns, which must print .999 and
            // must not roll over the second.
            const timespec time {time_t(ms / 1000), long(ms % 1000) * 1000000 + 999999};
            std::string text = "x";
            AppendLogTime(time, text);
            // QDateTime::fromMSecsSinceEpoch gives local time, which comes from the same TZ.
            EXPECT_EQ(text, "x" + QDateTime::fromMSecsSinceEpoch(ms).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")).toStdString())
                << ms;
        }
    }
    // This runs after ScopedEnv's scope ends, so the C library rereads TZ for the tests that
    // follow.
    tzset();
}
