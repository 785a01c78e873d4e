// The "compare_files" request written straight out must be the very text the XML layer writes
// for the same element tree, whatever the names hold: the server reads one as the other.

#include "common/XMLPr.h"
#include "common/XmlDom.h"
#include "common/XmlDateTime.h"
#include "engine/CompareRequest.h"
#include "files/FilesList.h"

#include "support/QtPrinters.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

// The request as the element tree writes it.
QString TreeText(const TFilesList* AFiles, const QStringList& AResNames)
{
    IXMLNode request = XMLPr::NewRoot(QStringLiteral("CLIENTUPDATE"));
    request.SetAttribute(QStringLiteral("action"), QStringLiteral("compare_files"));
    IXMLDOMElement files = request.AppendElement(QStringLiteral("FILE"));
    for (int i = 0; AFiles && i < AFiles->Count(); ++i) {
        const TFileInfo* info = AFiles->GetData(i);
        IXMLDOMElement file = files.AppendElement(QStringLiteral("FILE"));
        file.SetAttribute(QStringLiteral("NAME"), AFiles->Key(i));
        file.SetAttribute(QStringLiteral("SIZE"), QString::number(info->Size()));
        file.SetAttribute(QStringLiteral("TIME"), DateTimeToText(info->FileTime()));
        file.SetAttribute(QStringLiteral("CRC"), QString::number(info->CRC32()));
    }
    IXMLDOMElement resources = request.AppendElement(QStringLiteral("RESOURCE"));
    for (const QString& name : AResNames)
        resources.AppendElement(QStringLiteral("RESOURCE")).SetAttribute(QStringLiteral("NAME"), name);
    return request.Xml();
}

// Names a hostile or merely unusual folder or server may bring: markup characters, quotes,
// references, white space an attribute would lose, backslashes, other scripts, a NUL.
const char16_t* const HostileNames[] = {
    u"core.bpl",
    u"Reports\\a \"quoted\" & <tagged> name.fr3",
    u"&amp;already-a-reference;",
    u"it's",
    u"tab\there",
    u"line\nfeed\rreturn",
    u"Отчёты\\сводка.fr3",
    u"日本語\\ファイル.dll",
    u"emoji \U0001F600.txt",
    u"\\leading\\backslash\\\\doubled",
    u"]]>",
    u" spaced ",
};

TEST(CompareRequest, WritesTheTextTheElementTreeWrites)
{
    TFilesList files;
    qint64 size = 0;
    for (const char16_t* name : HostileNames) {
        auto info = std::make_unique<TFileInfo>(QStringLiteral("file"), QStringLiteral("/nowhere"), size,
            45000.5 + double(size) / 7);
        info->SetCRC32(quint32(0xFFFFFFFFu - quint32(size)));
        files.AddData(QString::fromUtf16(name), std::move(info));
        size = size * 10 + 7;
    }
    QStringList resources;
    for (const char16_t* name : HostileNames)
        resources.append(QString::fromUtf16(name));
    resources.append(QString::fromUtf16(u"cut\0after the NUL", 18));

    const struct {
        const char* Case;
        const TFilesList* Files;
        QStringList Resources;
    } cases[] = {
        {"hostile names everywhere", &files, resources},
        {"no local file", nullptr, {QStringLiteral("CLIENT")}},
        {"no resource", &files, {}},
        {"nothing at all", nullptr, {}},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.Case);
        const QString written = CompareRequestText(test.Files, test.Resources);
        EXPECT_EQ(written, TreeText(test.Files, test.Resources));
        // And it reads back to the names it was given.
        const IXMLNode root = XMLPr::LoadRoot(written);
        EXPECT_EQ(root.Xml(), written);
    }
}

} // namespace
