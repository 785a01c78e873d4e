// "compare_files" on the server's side, driven directly: a client's names match the published
// files ignoring case (ASCII or not), in whatever form the client writes them, a repeated name's
// last entry counts, and each file the server lacks is deleted once, in its first spelling.

#include "common/FileUtils.h"
#include "support/QtPrinters.h"
#include "support/TempFolder.h"
#include "tools/appserver/ClientUpdate.h"
#include "tools/appserver/PublishedTree.h"
#include "tools/appserver/ServerFault.h"

#include <gtest/gtest.h>
#include <pugixml.hpp>

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

namespace {

std::string Crc(const char* AText)
{
    // Decimal text of UpdateCRC32 over the string's bytes from seed 0, in the form Entry writes
    // into CRC.
    return std::to_string(UpdateCRC32(0, AText, std::strlen(AText)));
}

// Builds one client FILE element. An empty ACrc means the content's own sum, so any other string,
// such as "1", stands for a held copy that differs from the published one. SIZE is the byte length
// of the content.
std::string Entry(const std::string& AName, const char* AContent, const std::string& ACrc = std::string())
{
    return "<FILE NAME=\"" + AName + "\" SIZE=\"" + std::to_string(std::strlen(AContent)) + "\" CRC=\""
        + (ACrc.empty() ? Crc(AContent) : ACrc) + "\"/>";
}

// One FILE of the reply, reduced to its action and name. The defaulted == lets EXPECT_EQ compare
// whole lists, and operator<< prints them on failure.
struct Instruction {
    std::string Action, Name;
    bool operator==(const Instruction&) const = default;
};

std::ostream& operator<<(std::ostream& AOut, const Instruction& A)
{
    return AOut << A.Action << ' ' << A.Name;
}

class CompareFilesParts : public testing::Test {
protected:
    // Publishes one top-level file and one in a Cyrillic sub-folder, both written with "/". The
    // "nothing held" case expects the ALL masks to reach both.
    void SetUp() override
    {
        Published.Write(QStringLiteral("Core.bpl"), "core");
        Published.Write(QStringLiteral("Отчёты/Сводка.fr3"), "report");
        TResource all;
        all.Name = QStringLiteral("ALL");
        all.Masks = {QStringLiteral("*"), QStringLiteral("*\\*")};
        TResourceList resources;
        resources.Resources.push_back(all);
        Tree = std::make_unique<TPublishedTree>(Published.Path(), resources);
        // Handler is given *Tree, and Handler is declared after Tree, so Handler is destroyed
        // first.
        Handler = std::make_unique<TClientUpdate>(*Tree, TUpdateSettings {});
    }

    // Wraps AFiles in a compare_files request for resource ALL, runs CompareFiles on it, and
    // returns the reply's FILE actions and names in reply order. EXPECT is used rather than
    // ASSERT, so an unparsable reply yields an empty list. An exception from CompareFiles passes
    // through to the caller, as the refusal test needs.
    std::vector<Instruction> Compare(const std::string& AFiles)
    {
        const std::string request = "<CLIENTUPDATE action=\"compare_files\"><FILE>" + AFiles
            + "</FILE><RESOURCE><RESOURCE NAME=\"ALL\"/></RESOURCE></CLIENTUPDATE>";
        pugi::xml_document doc;
        EXPECT_TRUE(doc.load_string(request.c_str()));
        std::string reply;
        Handler->CompareFiles(doc.document_element(), reply);
        pugi::xml_document answer;
        EXPECT_TRUE(answer.load_string(reply.c_str())) << reply;
        std::vector<Instruction> list;
        for (pugi::xml_node node : answer.document_element().children("FILE"))
            list.push_back({node.attribute("action").value(), node.attribute("NAME").value()});
        return list;
    }

    TempFolder Published;
    // Built in SetUp only after the published files exist.
    std::unique_ptr<TPublishedTree> Tree;
    std::unique_ptr<TClientUpdate> Handler;
};

TEST_F(CompareFilesParts, ClientNamesMatchIgnoringCaseInAnyForm)
{
    const Instruction copyCore {"copy", "Core.bpl"};
    const Instruction copyReport {"copy", "Отчёты\\Сводка.fr3"};
    // All cases share the one tree and handler from SetUp. In the repeated-name case, core's last
    // entry has a wrong sum and is copied, while the report's last entry is right and needs
    // nothing.
    const struct {
        const char* Case;
        std::string Files;
        std::vector<Instruction> Expected;
    } cases[] = {
        {"nothing held", "", {copyCore, copyReport}},
        {"both held, spelt as published", Entry("Core.bpl", "core") + Entry("Отчёты\\Сводка.fr3", "report"), {}},
        {"ASCII and Cyrillic letters in other case",
            Entry("CORE.BPL", "core") + Entry("ОТЧЁТЫ\\сводка.FR3", "report"), {}},
        {"a leading backslash and slashes between parts",
            Entry("\\core.bpl", "core") + Entry("отчёты/Сводка.fr3", "report"), {}},
        {"held with another sum", Entry("core.bpl", "core", "1") + Entry("Отчёты\\Сводка.fr3", "report"), {copyCore}},
        {"a name repeated: the last entry counts",
            Entry("core.bpl", "core") + Entry("CORE.bpl", "core", "1") + Entry("Отчёты\\Сводка.fr3", "report", "2")
                + Entry("ОТЧЁТЫ\\СВОДКА.FR3", "report"),
            {copyCore}},
        {"the last entry of a repeated name mends the first",
            Entry("core.bpl", "core", "1") + Entry("CORE.bpl", "core") + Entry("Отчёты\\Сводка.fr3", "report"), {}},
        // The Kelvin sign lowers to an ASCII "k": both spellings are one key, deleted once.
        {"files the server lacks, each once in its first spelling",
            Entry("Core.bpl", "core") + Entry("Отчёты\\Сводка.fr3", "report") + Entry("Gone.bpl", "x")
                + Entry("GONE.BPL", "x") + Entry("\\gone.bpl", "x") + Entry("\u212Aeep.bpl", "x")
                + Entry("keep.bpl", "x") + Entry("Отчёты\\Старое.fr3", "x") + Entry("отчёты/СТАРОЕ.fr3", "x"),
            {{"delete", "Gone.bpl"}, {"delete", "\u212Aeep.bpl"}, {"delete", "Отчёты\\Старое.fr3"}}},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.Case);
        EXPECT_EQ(Compare(test.Files), test.Expected);
    }
}

TEST_F(CompareFilesParts, NamesThatCouldLeaveTheRootAreRefused)
{
    // Each bad name follows a valid Core entry, so the refusal comes from that name alone. The
    // names include an empty one, a doubled separator, a trailing backslash, a "." part, a drive,
    // a share and a stream suffix.
    for (const char* name : {"..\\x.bpl", "a\\..\\..\\x.bpl", "/etc/passwd", "\\\\host\\share\\x", "C:\\x.bpl",
             "a\\\\b.bpl", ".\\a.bpl", "a\\", "", "a.bpl:stream"}) {
        SCOPED_TRACE(name);
        EXPECT_THROW(Compare(Entry("Core.bpl", "core") + Entry(name, "x")), EServerFault);
    }
}

} // namespace
