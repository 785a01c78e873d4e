// Beside them, outside the ratio, a download chunk's Base64 (100,000 bytes, as "get_file"
// replies carry them) decoded from the reply's UTF-8 bytes, as the client does, and from the
// reply read as text first, as it did before.
//
// Parse and walk a "compare_files" reply of 50,000 "FILE" instructions through XMLPr (load,
// enumerate, read the attributes as the server engine does) beside pugixml's own parse and walk
// of the same text, in one run. Target: XMLPr at most 1.5 times pugixml alone.
// On a shared machine the load moves within seconds, and XMLPr, reading twice the bytes, feels
// it more: the two are timed in turns, five pairs, and the ratio is that of their medians of
// processor time per parse.

#include "common/Base64Decode.h"
#include "common/XMLPr.h"

#include <QString>

#include <benchmark/benchmark.h>
#include <pugixml.hpp>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <string>
#include <vector>

namespace {

constexpr int FileCount = 50000;
constexpr int Pairs = 5;

std::map<std::string, std::vector<double>> MillisecondsPerParse;

double ThreadCpuMilliseconds()
{
    struct timespec now {};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

double Median(std::vector<double> AValues)
{
    std::sort(AValues.begin(), AValues.end());
    return AValues.empty() ? 0.0 : AValues[AValues.size() / 2];
}

const QString& Reply()
{
    static const QString text = [] {
        QString xml = QStringLiteral("<CLIENTUPDATE action=\"compare_files\">");
        xml.reserve(FileCount * 90);
        for (int i = 0; i < FileCount; ++i) {
            xml += QStringLiteral("<FILE action=\"%1\" NAME=\"\\bin\\modules\\module%2.bpl\" CRC=\"%3\"/>")
                       .arg(i % 7 == 0 ? QStringLiteral("delete") : QStringLiteral("copy"))
                       .arg(i, 5, 10, QLatin1Char('0'))
                       .arg(static_cast<quint32>(i) * 2654435761u);
        }
        xml += QStringLiteral("</CLIENTUPDATE>");
        return xml;
    }();
    return text;
}

void BM_XMLPr(benchmark::State& AState)
{
    const QString& text = Reply();
    const double start = ThreadCpuMilliseconds();
    for (auto _ : AState) {
        IXMLNode root = XMLPr::LoadRoot(text);
        qsizetype total = 0;
        int copies = 0;
        QString action, name, crc;
        for (const IXMLNode& file : XMLPr::ChildElements(root)) {
            XMLPr::TryGetAttrStr(file, QStringLiteral("action"), action);
            XMLPr::TryGetAttrStr(file, QStringLiteral("NAME"), name);
            XMLPr::TryGetAttrStr(file, QStringLiteral("CRC"), crc);
            copies += action == QLatin1String("copy");
            total += name.size() + crc.size();
        }
        benchmark::DoNotOptimize(total);
        benchmark::DoNotOptimize(copies);
    }
    MillisecondsPerParse["XMLPr"].push_back((ThreadCpuMilliseconds() - start) / double(AState.iterations()));
    AState.SetItemsProcessed(AState.iterations() * FileCount);
    AState.SetBytesProcessed(AState.iterations() * text.size() * 2);
}

void BM_Pugixml(benchmark::State& AState)
{
    // pugixml's own input: the same reply as UTF-8 bytes.
    const std::string text = Reply().toStdString();
    const double start = ThreadCpuMilliseconds();
    for (auto _ : AState) {
        pugi::xml_document doc;
        doc.load_buffer(text.data(), text.size(), pugi::parse_default, pugi::encoding_utf8);
        size_t total = 0;
        int copies = 0;
        for (pugi::xml_node file = doc.document_element().first_child(); file; file = file.next_sibling()) {
            if (file.type() != pugi::node_element)
                continue;
            const char* action = file.attribute("action").value();
            const char* name = file.attribute("NAME").value();
            const char* crc = file.attribute("CRC").value();
            copies += std::strcmp(action, "copy") == 0;
            total += std::strlen(name) + std::strlen(crc);
        }
        benchmark::DoNotOptimize(total);
        benchmark::DoNotOptimize(copies);
    }
    MillisecondsPerParse["pugixml"].push_back((ThreadCpuMilliseconds() - start) / double(AState.iterations()));
    AState.SetItemsProcessed(AState.iterations() * FileCount);
    AState.SetBytesProcessed(AState.iterations() * text.size());
}

const QByteArray& ChunkText()
{
    static const QByteArray text = [] {
        QByteArray bytes(100000, Qt::Uninitialized);
        for (int i = 0; i < bytes.size(); ++i)
            bytes[i] = static_cast<char>((static_cast<unsigned>(i) * 2654435761u) >> 24);
        return bytes.toBase64();
    }();
    return text;
}

void BM_Base64FromBytes(benchmark::State& AState)
{
    const QByteArray& text = ChunkText();
    QByteArray out;
    for (auto _ : AState) {
        DecodeBase64(text.constData(), static_cast<size_t>(text.size()), out);
        benchmark::DoNotOptimize(out.data());
    }
    AState.SetBytesProcessed(AState.iterations() * text.size());
}

void BM_Base64FromText(benchmark::State& AState)
{
    const QByteArray& text = ChunkText();
    QByteArray out;
    for (auto _ : AState) {
        const QString reply = QString::fromUtf8(text);
        DecodeBase64(QStringView(reply), out);
        benchmark::DoNotOptimize(out.data());
    }
    AState.SetBytesProcessed(AState.iterations() * text.size());
}

} // namespace

int main(int argc, char** argv)
{
    for (int i = 0; i < Pairs; ++i) {
        benchmark::RegisterBenchmark("BM_Pugixml", BM_Pugixml)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("BM_XMLPr", BM_XMLPr)->Unit(benchmark::kMillisecond);
    }
    benchmark::RegisterBenchmark("BM_Base64FromBytes", BM_Base64FromBytes)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("BM_Base64FromText", BM_Base64FromText)->Unit(benchmark::kMicrosecond);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (MillisecondsPerParse.count("pugixml") && MillisecondsPerParse.count("XMLPr")) {
        const double pugixml = Median(MillisecondsPerParse["pugixml"]);
        const double xmlpr = Median(MillisecondsPerParse["XMLPr"]);
        std::printf("processor ms per parse, median of %zu timed runs in turns: pugixml %.2f, XMLPr %.2f, ratio %.2f (target <= 1.50)\n",
            MillisecondsPerParse["XMLPr"].size(), pugixml, xmlpr, xmlpr / pugixml);
    }
    return 0;
}
