#pragma once
// The object "CLIENTUPDATE": "get_resource_description" (the update parameters and the
// resource list), "compare_files" (what a client must copy and delete; from a signed folder
// with the release's manifest and each copy's SHA-256) and "get_file" (one chunk of a
// published file, read from the file kept open for its download and sent in Base64).

#include "tools/appserver/OpenFiles.h"
#include "tools/appserver/ServedRelease.h"
#include "tools/appserver/TaskCall.h"

#include <optional>

class TPublishedTree;

struct TUpdateSettings {
    std::optional<int> UpdateKind;  // "client_update_type_default"
    QString ShareFolder;            // "client_share_folder"
    QString PathesList;             // "client_pathes_list"
    QString UpdateServerIni;        // "update_server_ini" and the "ini" of "client_updater_params"
};

class TClientUpdate : public ITaskHandler {
public:
    // Chunks are never larger than this, whatever a client asks.
    static constexpr qint64 MaxChunk = 1024 * 1024;

    TClientUpdate(const TPublishedTree& ATree, TUpdateSettings ASettings);

    bool IsOpenAction(const QString&) const override { return false; }
    void Handle(const pugi::xml_node& ARequest, const QString& AAction, const TTaskCall& ACall,
        std::string& AOut) override;

    void GetResourceDescription(std::string& AOut) const;
    void CompareFiles(const pugi::xml_node& ARequest, std::string& AOut) const;
    void GetFile(const pugi::xml_node& ARequest, std::string& AOut) const;

private:
    const TPublishedTree& FTree;
    const TUpdateSettings FSettings;
    const TServedRelease FRelease;
    // The files of downloads under way, open between their chunks.
    mutable TOpenFiles FOpenFiles;
};

// The file time as the protocol writes it (local time, "YYYY-MM-DDTHH:MM:SS.ZZZ").
QString FileTimeText(const struct timespec& AModTime);
