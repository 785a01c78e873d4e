#pragma once
// The object "DATASETFETCH": "fetch" reads one chunk of a data provider's rows. Without
// published data providers every action is refused as not served here.

#include "tools/appserver/TaskCall.h"

class TDataProviders;

class TDatasetFetch : public ITaskHandler {
public:
    explicit TDatasetFetch(const TDataProviders* AProviders) : FProviders(AProviders) {}

    bool IsOpenAction(const QString&) const override { return false; }
    void Handle(const pugi::xml_node& ARequest, const QString& AAction, const TTaskCall& ACall,
        std::string& AOut) override;

private:
    const TDataProviders* FProviders;
};
