#include "transport/HttpParams.h"
#include "transport/HttpStreams.h"
#include "transport/SystemProxy.h"

#include "params/QvRegistry.h"
#include "platform/Exceptions.h"
#include "support/ProxyEnvironment.h"
#include "support/QtPrinters.h"
#include "support/TempFolder.h"

#include <QBuffer>
#include <QDateTime>
#include <QFile>

#include <gtest/gtest.h>

#include <functional>

namespace {

const QVariant Null = QVariant::fromValue(nullptr);

struct EncodeRow {
    QString Text;
    QString Expected;
};

class URLEncodeTable : public testing::TestWithParam<EncodeRow> {};

} // namespace

TEST_P(URLEncodeTable, EncodesPunctuationOnly)
{
    EXPECT_EQ(URLEncode(GetParam().Text), GetParam().Expected);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, URLEncodeTable,
    testing::Values(EncodeRow {"a b", "a%20b"}, EncodeRow {"job_get_status", "job%5Fget%5Fstatus"},
                    EncodeRow {"a.b-c", "a%2Eb%2Dc"}, EncodeRow {"user@host", "user@host"},
                    EncodeRow {"line\nbreak\r", "line\nbreak\r"},
                    EncodeRow {"<x a=\"1\"/>", "%3Cx%20a%3D%221%22%2F%3E"},
                    EncodeRow {"!#$%&'()*+,/:;?[\\]^`{|}~", "%21%23%24%25%26%27%28%29%2A%2B%2C%2F%3A%3B%3F%5B%5C%5D%5E%60%7B%7C%7D%7E"},
                    EncodeRow {QString::fromUtf8("Сервер09AZaz"), QString::fromUtf8("Сервер09AZaz")}));

TEST(HttpParams, FormTextOfNamesAndEncodedValues)
{
    TfxHttpParams params;
    params.SetParamValue("method", "job_start");
    params.SetParamValue("sessionid", qint64(5));
    params.SetParamValue("task", Null);
    EXPECT_EQ(params.GetURLStr(), "method=job%5Fstart&sessionid=5&task");

    TfxHttpParams status;
    status.SetParamValue("method", "job_get_status");
    status.SetParamValue("sessionid", qint64(42));
    status.SetParamValue("job_id", 7);
    status.SetParamValue("empty", QVariant());
    status.SetParamValue("", "ignored");
    status.SetParamValue("when", QDateTime(QDate(2017, 3, 14), QTime(9, 5, 31, 250)));
    EXPECT_EQ(status.GetURLStr(), "method=job%5Fget%5Fstatus&sessionid=42&job_id=7&empty=&when=2017-03-14T09:05:31.250");
}

// The bytes a form request sends are the form text in UTF-8: characters beyond ASCII, pairs of
// surrogates and lone ones included, whatever the runs of plain and encoded characters.
TEST(HttpParams, FormBytesAreTheFormTextInUtf8)
{
    const QString pair = QString::fromUtf8("\xF0\x9F\x98\x80");
    const QString values[] = {QString(), QStringLiteral("plain"), QStringLiteral("-"), QStringLiteral("a-b.c"),
        QString::fromUtf8("Сервер-1"), QStringLiteral("x") + pair + QStringLiteral("-") + pair,
        pair + QString::fromUtf8("ё"), QString(QChar(0xD800)) + QStringLiteral("a"),
        QStringLiteral("a") + QChar(0xDC00), QString(200000, u'-') + QString::fromUtf8("я")};
    for (const QString& value : values) {
        TfxHttpParams params;
        params.SetParamValue(QStringLiteral("method"), QStringLiteral("job_process"));
        params.SetParamValue(QString::fromUtf8("имя"), value);
        params.SetParamValue(QStringLiteral("when"), QDateTime(QDate(2017, 3, 14), QTime(9, 5, 31, 250)));
        const QByteArray expected = (QString::fromUtf8("method=job%5Fprocess&имя=") + URLEncode(value)
                                        + QStringLiteral("&when=2017-03-14T09:05:31.250")).toUtf8();
        EXPECT_EQ(params.GetURLBytes(), expected) << value.left(20).toStdString();
    }
}

TEST(HttpParams, NamesAreUniqueIgnoringCaseAndKeepTheirPlace)
{
    TfxHttpParams params;
    params.SetParamValue("task", "a");
    params.SetParamValue("job_id", 1);
    params.SetParamValue("TASK", "b");
    ASSERT_EQ(params.Count(), 2);
    EXPECT_EQ(params.Item(0).Name, "task");
    EXPECT_EQ(params.Item(0).Value.toString(), "b");

    TfxHttpParams more;
    more.SetParamValue("Job_ID", 2);
    more.SetParamValue("extra", "x");
    params.Append(more);
    EXPECT_EQ(params.GetURLStr(), "task=b&job_id=2&extra=x");
}

TEST(HttpParams, StorageGrowsInStepsOfEight)
{
    TfxHttpParams params;
    EXPECT_EQ(params.Capacity(), 0);
    std::vector<qsizetype> capacities;
    for (int i = 0; i < 17; ++i) {
        params.SetParamValue(QStringLiteral("p%1").arg(i), i);
        capacities.push_back(params.Capacity());
    }
    EXPECT_EQ(capacities[0], 8);
    EXPECT_EQ(capacities[7], 8);
    EXPECT_EQ(capacities[8], 16);
    EXPECT_EQ(capacities[15], 16);
    EXPECT_EQ(capacities[16], 24);
    EXPECT_EQ(params.Count(), 17);
    params.Clear();
    EXPECT_EQ(params.Count(), 0);
    EXPECT_EQ(params.Capacity(), 0);
}

TEST(HttpParams, DateTimeTextLeavesOutZeroParts)
{
    TDateTime day = DateTime::EncodeDate(2017, 3, 14);
    TDateTime time = DateTime::EncodeTime(9, 5, 31, 250);
    EXPECT_EQ(FormatParamDateTime(day), "2017-03-14");
    EXPECT_EQ(FormatParamDateTime(day + time), "2017-03-14T09:05:31.250");
    EXPECT_EQ(FormatParamDateTime(time), "09:05:31.250");
    EXPECT_FALSE(FormatParamDateTime(0).isEmpty());
}

TEST(HttpStreams, StreamToStringFollowsTheByteOrderMark)
{
    struct Row {
        QByteArray Bytes;
        QString Expected;
    };
    const QString cyrillic = QString::fromUtf8("Ответ");
    QByteArray utf16le("\xFF\xFE", 2), utf16be("\xFE\xFF", 2);
    for (QChar ch : cyrillic) {
        utf16le += char(ch.unicode() & 0xFF);
        utf16le += char(ch.unicode() >> 8);
        utf16be += char(ch.unicode() >> 8);
        utf16be += char(ch.unicode() & 0xFF);
    }
    const std::vector<Row> rows = {
        {"\xEF\xBB\xBF" + cyrillic.toUtf8(), cyrillic},
        {utf16le, cyrillic},
        {utf16be, cyrillic},
        {"plain ascii", "plain ascii"},
        {{}, {}},
    };
    for (const Row& row : rows) {
        QByteArray bytes = row.Bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::ReadOnly);
        buffer.seek(bytes.size());
        EXPECT_EQ(StreamToString(buffer), row.Expected);
    }
}

TEST(HttpStreams, SaveStreamToFileReplacesTheFile)
{
    TempFolder folder;
    QString path = folder.Write("out.bin", QByteArray(1000, 'x'));
    QByteArray bytes = QByteArray("\0\1\2 body", 9);
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    buffer.seek(4);
    SaveStreamToFile(buffer, path);
    EXPECT_EQ(folder.Read("out.bin"), bytes);

    EXPECT_THROW(SaveStreamToFile(buffer, folder.FilePath("missing/out.bin")), EFCreateError);
}

TEST(SystemProxy, SettingSplitsIntoHostAndPort)
{
    struct Row {
        QString Value;
        bool Found;
        QString Host, Port;
    };
    const std::vector<Row> rows = {
        {"proxy.local:3128", true, "proxy.local", "3128"},
        {" proxy.local : 8080 ", true, "proxy.local", "8080"},
        {"proxy.local", true, "proxy.local", ""},
        {"http://user:secret@proxy.local:3128/", true, "proxy.local", "3128"},
        {"http://proxy.local/", true, "proxy.local", ""},
        {":3128", false, "", ""},
        {"", false, "", ""},
    };
    for (const Row& row : rows) {
        QString host = "unchanged", port = "unchanged";
        EXPECT_EQ(ParseProxySetting(row.Value, host, port), row.Found) << row.Value.toStdString();
        EXPECT_EQ(host, row.Found ? row.Host : "unchanged");
        EXPECT_EQ(port, row.Found ? row.Port : "unchanged");
    }
}

TEST(SystemProxy, EnvironmentGivesTheSystemProxy)
{
    ProxyEnvironment environment;
    QString host, port;
    EXPECT_FALSE(GetSystemProxy(host, port));
    qputenv("HTTP_PROXY", "http://upper.local:8080");
    EXPECT_TRUE(GetSystemProxy(host, port));
    EXPECT_EQ(host, "upper.local");
    qputenv("https_proxy", "secure.local:3129");
    EXPECT_TRUE(GetSystemProxy(host, port));
    EXPECT_EQ(host, "secure.local");
    EXPECT_EQ(port, "3129");
}

// The stored value speaks before the environment, split at its first ":" only: an address form
// is not interpreted there. A stored value that gives no host, or is not text, finds no proxy
// even when the environment names one.
TEST(SystemProxy, StoredValueComesFirst)
{
    struct Row {
        const char* Name;
        std::function<void(TQvRegistry&)> Store;
        bool Found;
        QString Host, Port;
    };
    const QString name = QStringLiteral("ProxyServer");
    const std::vector<Row> rows = {
        {"HostAndPort", [&](TQvRegistry& AReg) { AReg.WriteString(name, " stored.local : 8081 "); }, true,
         "stored.local", "8081"},
        {"HostOnly", [&](TQvRegistry& AReg) { AReg.WriteString(name, "stored.local"); }, true, "stored.local", ""},
        {"PerProtocolFormIsNotInterpreted", [&](TQvRegistry& AReg) { AReg.WriteString(name, "http=p:1;https=q:2"); }, true,
         "http=p", "1;https=q:2"},
        {"EmptyHost", [&](TQvRegistry& AReg) { AReg.WriteString(name, ":8081"); }, false, "", ""},
        {"NotText", [&](TQvRegistry& AReg) { AReg.WriteInteger(name, 3128); }, false, "", ""},
        {"KeyWithoutTheValue", [&](TQvRegistry& AReg) { AReg.WriteString("ProxyEnable", "1"); }, true,
         "env.local", "3128"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Name);
        ProxyEnvironment environment;
        qputenv("http_proxy", "http://env.local:3128/");
        TQvRegistry reg;
        reg.SetSection(QStringLiteral("Microsoft\\Windows\\CurrentVersion\\Internet Settings"));
        row.Store(reg);
        QString host = "unchanged", port = "unchanged";
        EXPECT_EQ(GetSystemProxy(host, port), row.Found);
        EXPECT_EQ(host, row.Found ? row.Host : "unchanged");
        EXPECT_EQ(port, row.Found ? row.Port : "unchanged");
    }
}

TEST(SystemProxy, DamagedStoreFindsNoProxyAndRaisesNothing)
{
    ProxyEnvironment environment;
    qputenv("http_proxy", "http://env.local:3128/");
    QFile file(environment.StoreFile());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("not a settings store\n");
    file.close();
    QString host, port;
    EXPECT_FALSE(GetSystemProxy(host, port));
}
