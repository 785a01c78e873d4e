#include "tools/appserver/ClientUpdate.h"

#include "common/FileMask.h"
#include "common/XmlDateTime.h"
#include "platform/DateTime.h"
#include "tools/appserver/Base64.h"
#include "tools/appserver/PublishedTree.h"
#include "tools/appserver/ServerFault.h"
#include "tools/appserver/XmlText.h"

#include <QHash>

#include <pugixml.hpp>

#include <algorithm>
#include <charconv>
#include <string_view>
#include <unordered_set>
#include <vector>

#include <unistd.h>

namespace {

pugi::xml_node ChildIgnoringCase(const pugi::xml_node& AParent, const char* AName)
{
    for (pugi::xml_node child : AParent.children()) {
        if (child.type() == pugi::node_element && qstricmp(child.name(), AName) == 0)
            return child;
    }
    return {};
}

qint64 IntAttr(const pugi::xml_node& ARequest, const char* AName, qint64 ADefault)
{
    const pugi::xml_attribute attr = ARequest.attribute(AName);
    if (!attr)
        return ADefault;
    const std::string_view text = attr.value();
    qint64 value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size())
        throw EServerFault(ServerCode::BadRequest,
            QStringLiteral("Атрибут \"%1\" не является числом: \"%2\"")
                .arg(QString::fromLatin1(AName), QString::fromUtf8(attr.value())));
    return value;
}

// Line breaks travel inside the attribute as the texts "&#13;" and "&#10;", which the client
// turns back into line breaks.
QString WithLineBreakRefs(const QString& AText)
{
    QString text = AText;
    text.replace(QLatin1String("\r"), QLatin1String("&#13;"));
    text.replace(QLatin1String("\n"), QLatin1String("&#10;"));
    return text;
}

// A name the request may use as its own key: ASCII, relative, its parts neither empty nor
// "." or "..", no "/" or ":". Anything else goes through TPublishedTree::SafeKey, which
// refuses or rewrites it.
bool IsPlainKey(std::string_view AName)
{
    if (AName.empty() || AName.front() == '\\' || AName.back() == '\\')
        return false;
    size_t partStart = 0;
    for (size_t i = 0; i <= AName.size(); ++i) {
        if (i < AName.size()) {
            const auto c = static_cast<unsigned char>(AName[i]);
            if (c >= 0x80 || c == '/' || c == ':')
                return false;
            if (c != '\\')
                continue;
        }
        const std::string_view part = AName.substr(partStart, i - partStart);
        if (part.empty() || part == "." || part == "..")
            return false;
        partStart = i + 1;
    }
    return true;
}

struct TReadBuffers {
    std::vector<unsigned char> Chunk;
};

} // namespace

QString FileTimeText(const struct timespec& AModTime)
{
    return DateTimeToText(DateTime::FromTimespec(AModTime));
}

TClientUpdate::TClientUpdate(const TPublishedTree& ATree, TUpdateSettings ASettings)
    : FTree(ATree)
    , FSettings(std::move(ASettings))
    , FRelease(ATree.Root())
    , FOpenFiles(ATree)
{
}

void TClientUpdate::Handle(const pugi::xml_node& ARequest, const QString& AAction, const TTaskCall&,
    std::string& AOut)
{
    if (AAction == QLatin1String("get_file"))
        GetFile(ARequest, AOut);
    else if (AAction == QLatin1String("compare_files"))
        CompareFiles(ARequest, AOut);
    else if (AAction == QLatin1String("get_resource_description"))
        GetResourceDescription(AOut);
    else
        throw EServerFault(ServerCode::BadRequest,
            QStringLiteral("Неизвестное действие \"%1\" объекта CLIENTUPDATE").arg(AAction));
}

void TClientUpdate::GetResourceDescription(std::string& AOut) const
{
    pugi::xml_document doc;
    pugi::xml_node reply = doc.append_child("CLIENTUPDATE");
    SetAttr(reply, "client_resource_description", WithLineBreakRefs(FTree.Resources().Text));
    if (FSettings.UpdateKind)
        reply.append_attribute("client_update_type_default").set_value(*FSettings.UpdateKind);
    if (!FSettings.ShareFolder.isEmpty())
        SetAttr(reply, "client_share_folder", FSettings.ShareFolder);
    if (!FSettings.PathesList.isEmpty())
        SetAttr(reply, "client_pathes_list", FSettings.PathesList);
    if (!FSettings.UpdateServerIni.isEmpty()) {
        SetAttr(reply, "update_server_ini", FSettings.UpdateServerIni);
        pugi::xml_document params;
        params.append_child("PARAMS").append_child("ini").text().set(FSettings.UpdateServerIni.toUtf8().constData());
        reply.append_child("client_updater_params").text().set(ElementMarkup(params.document_element()).c_str());
    }
    AOut += ElementMarkup(reply);
}

void TClientUpdate::CompareFiles(const pugi::xml_node& ARequest, std::string& AOut) const
{
    QStringList resourceNames;
    for (pugi::xml_node item : ChildIgnoringCase(ARequest, "RESOURCE").children()) {
        if (item.type() == pugi::node_element)
            resourceNames.append(AttrText(item, "NAME"));
    }
    // Some ten thousand entries as a rule: a plain ASCII name is looked up as the request holds
    // it (letters in any case), with no copy; any other is made a key and lowered as ever.
    struct TClientFile {
        std::string_view Name;  // the request's own bytes
        std::string Lowered;    // the lower-case key in UTF-8, for a name that is not plain
        QString Key;            // the key, for a name that is not plain
        qint64 Size;
        quint32 Crc;
    };
    const pugi::xml_node clientList = ChildIgnoringCase(ARequest, "FILE");
    size_t clientCount = 0;
    for (pugi::xml_node item = clientList.first_child(); item; item = item.next_sibling())
        ++clientCount;
    std::vector<TClientFile> clientFiles;
    clientFiles.reserve(clientCount);
    for (pugi::xml_node item : clientList.children()) {
        if (item.type() != pugi::node_element)
            continue;
        TClientFile file;
        file.Name = item.attribute("NAME").value();
        if (!IsPlainKey(file.Name)) {
            file.Key = TPublishedTree::SafeKey(QString::fromUtf8(file.Name.data(), qsizetype(file.Name.size())));
            file.Lowered = file.Key.toLower().toStdString();
        }
        file.Size = IntAttr(item, "SIZE", -1);
        file.Crc = quint32(IntAttr(item, "CRC", 0) & 0xFFFFFFFF);
        clientFiles.push_back(std::move(file));
    }

    const QList<QStringList> masks = FTree.MasksOf(resourceNames);
    const std::shared_ptr<const TServedReleaseFiles> release = FRelease.Current();
    const std::shared_ptr<const TPublishedListing> listing = FTree.Listing(resourceNames);
    const std::vector<TPublishedFile>& serverFiles = listing->Files;
    // What the client holds of each server file: a repeated name's last entry counts.
    std::vector<const TClientFile*> held(serverFiles.size(), nullptr);
    // The client's files the server lacks: each key (ignoring case) once, first spelling, in
    // the client's order.
    std::vector<QString> strays;
    std::unordered_set<std::string> strayKeys;
    for (const TClientFile& file : clientFiles) {
        const std::string_view lowered = file.Key.isNull() ? file.Name : std::string_view(file.Lowered);
        const auto found = listing->ByLowerKey.find(lowered);
        if (found != listing->ByLowerKey.end()) {
            held[found->second] = &file;
            continue;
        }
        std::string key(lowered);
        if (file.Key.isNull())
            std::transform(key.begin(), key.end(), key.begin(), [](char c) { return c >= 'A' && c <= 'Z' ? char(c + 32) : c; });
        if (strayKeys.insert(std::move(key)).second)
            strays.push_back(file.Key.isNull() ? QString::fromLatin1(file.Name.data(), qsizetype(file.Name.size())) : file.Key);
    }
    struct TCopy {
        const TPublishedFile* File;
        quint32 Crc;
    };
    std::vector<TCopy> copies;
    for (size_t i = 0; i < serverFiles.size(); ++i) {
        const TPublishedFile& file = serverFiles[i];
        const quint32 crc = FTree.Crc32(*listing, i);
        if (held[i] != nullptr && held[i]->Size == file.Size && held[i]->Crc == crc)
            continue;
        copies.push_back({&file, crc});
    }
    // Only what the reply names is put in order: nothing at all when the client is up to date.
    std::sort(copies.begin(), copies.end(), [](const TCopy& A, const TCopy& B) {
        return A.File->Key.compare(B.File->Key, Qt::CaseInsensitive) < 0;
    });
    pugi::xml_document doc;
    pugi::xml_node reply = doc.append_child("CLIENTUPDATE");
    for (const TCopy& copy : copies) {
        pugi::xml_node instruction = reply.append_child("FILE");
        instruction.append_attribute("action").set_value("copy");
        SetAttr(instruction, "NAME", copy.File->Key);
        instruction.append_attribute("CRC").set_value(static_cast<unsigned long long>(copy.Crc));
        // The size the CRC was taken of: the client asks for no chunk past it. Clients that
        // read only the name and the CRC pass it by.
        instruction.append_attribute("SIZE").set_value(static_cast<long long>(copy.File->Size));
        if (release) {
            const auto hash = release->Sha256Hex.constFind(copy.File->LowerKey);
            if (hash != release->Sha256Hex.constEnd())
                instruction.append_attribute("SHA256").set_value(hash->constData());
        }
    }
    for (const QString& key : strays) {
        // Only files the requested resources cover are the server's to delete.
        const QStringList keyParts = key.split(QLatin1Char('\\'));
        const bool covered = std::any_of(masks.begin(), masks.end(),
            [&](const QStringList& AParts) { return KeyPartsMatchMask(keyParts, AParts); });
        if (!covered)
            continue;
        pugi::xml_node instruction = reply.append_child("FILE");
        instruction.append_attribute("action").set_value("delete");
        SetAttr(instruction, "NAME", key);
    }
    // One element that holds no "FILE": clients without the publisher's key never see it.
    if (release) {
        pugi::xml_node element = reply.append_child("RELEASE");
        element.append_attribute("signature").set_value(release->SignatureBase64.constData());
        if (!release->KeyChainBase64.isEmpty())
            element.append_attribute("keys").set_value(release->KeyChainBase64.constData());
        element.text().set(release->ManifestBase64.constData());
    }
    AOut += ElementMarkup(reply);
}

void TClientUpdate::GetFile(const pugi::xml_node& ARequest, std::string& AOut) const
{
    const TOpenFiles::TOpened opened = FOpenFiles.Open(AttrText(ARequest, "file_name"));
    const TPublishedFile& file = opened.File;
    const qint64 offset = IntAttr(ARequest, "offset", 0);
    const qint64 maxSize = IntAttr(ARequest, "max_size", 100000);
    if (offset < 0 || maxSize <= 0)
        throw EServerFault(ServerCode::BadRequest, QStringLiteral("Неверные границы части файла"));
    const qint64 wanted = std::min({maxSize, MaxChunk, std::max<qint64>(0, file.Size - offset)});

    thread_local TReadBuffers buffers;
    buffers.Chunk.resize(size_t(std::max<qint64>(wanted, 1)));
    qint64 got = 0;
    if (wanted > 0) {
        if (!opened.Fd)
            throw EServerFault(ServerCode::NotFound, QStringLiteral("Файл \"%1\" недоступен").arg(file.Key));
        while (got < wanted) {
            const ssize_t n = ::pread(opened.Fd->Get(), buffers.Chunk.data() + got, size_t(wanted - got), offset + got);
            if (n <= 0)
                break;
            got += n;
        }
    }
    // A short read means the file shrank since it was measured: end here, never loop.
    const bool finished = offset + got >= file.Size || got < wanted;

    AOut.reserve(AOut.size() + Base64Length(size_t(got)) + 160);
    AOut += "<CLIENTUPDATE part_size=\"";
    AOut += std::to_string(got);
    AOut += "\" finished=\"";
    AOut += finished ? "True" : "False";
    AOut += "\" time=\"";
    // A download asks for the same file's chunks one after the other: its time's text is made
    // once, not for each chunk.
    thread_local struct {
        struct timespec Time {-1, 0};
        std::string Text;
    } kept;
    if (kept.Time.tv_sec != file.ModTime.tv_sec || kept.Time.tv_nsec != file.ModTime.tv_nsec) {
        kept.Text = FileTimeText(file.ModTime).toStdString();
        kept.Time = file.ModTime;
    }
    AOut += kept.Text;
    AOut += "\"><FILE>";
    AppendBase64(buffers.Chunk.data(), size_t(got), AOut);
    AOut += "</FILE></CLIENTUPDATE>";
}
