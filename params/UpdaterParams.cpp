/*
 * Defines the updater's parameter set and the global UpdaterParams instance. Init builds it with
 * the section switched to "Updater" before Load, so SetDefaults declares five parameters and Load
 * overlays the stored values. The accessors then read and write those parameters by key through
 * TParams. The resource list and connection text stay in memory: GetResData parses ResData,
 * GetResNames picks the required names, and CreateConnectionIniFile merges ConnectionIni over the
 * ini file.
 */
#include "params/UpdaterParams.h"

#include "common/AppGlobals.h"
#include "common/BuiltInResourceList.h"
#include "platform/Variant.h"

// This is null until Init and again after Done, so the accessors can only be reached through it in
// between.
std::unique_ptr<TUpdaterParams> UpdaterParams;

namespace {

// These names are the keys in the settings store and in the case-insensitive parameter list.
const QString KeyUpdateKind = QStringLiteral("UpdateKind");
const QString KeyServerUpdateKind = QStringLiteral("ServerUpdateKind");
const QString KeyCheckUpdate = QStringLiteral("CheckUpdate");
const QString KeyPath = QStringLiteral("Path");
const QString KeyExPathes = QStringLiteral("ExPathes");

} // namespace

QString TUpdaterParams::BuiltInResData()
{
    return BuiltInResourceList(ClientExeName);
}

TUpdaterParams::TUpdaterParams()
{
    // This must come before Load, since TParams starts in the "Params" section.
    SetCurrentSection(QStringLiteral("Updater"));
    ResData = BuiltInResData();
}

void TUpdaterParams::Init()
{
    UpdaterParams = std::make_unique<TUpdaterParams>();
    UpdaterParams->Load();
}

void TUpdaterParams::Done()
{
    UpdaterParams.reset();
}

void TUpdaterParams::SetDefaults()
{
    // This runs in mdSetDefault mode, so nothing is written. Integer values make tpInteger
    // entries, and the empty QString() values make Path and ExPathes string parameters.
    SetValue(KeyUpdateKind, 3);
    SetValue(KeyServerUpdateKind, 1);
    SetValue(KeyCheckUpdate, 1);
    SetValue(KeyPath, QString());
    SetValue(KeyExPathes, QString());
}

int TUpdaterParams::_UpdateKind() const
{
    return GetValue(KeyUpdateKind).toInt();
}

void TUpdaterParams::Set_UpdateKind(int AValue)
{
    SetValue(KeyUpdateKind, AValue);
}

int TUpdaterParams::ServerUpdateKind() const
{
    return GetValue(KeyServerUpdateKind).toInt();
}

void TUpdaterParams::SetServerUpdateKind(int AValue)
{
    SetValue(KeyServerUpdateKind, AValue);
}

int TUpdaterParams::CheckUpdate() const
{
    return GetValue(KeyCheckUpdate).toInt();
}

void TUpdaterParams::SetCheckUpdate(int AValue)
{
    SetValue(KeyCheckUpdate, AValue);
}

QString TUpdaterParams::Path() const
{
    return Variant::ToStr(GetValue(KeyPath));
}

void TUpdaterParams::SetPath(const QString& AValue)
{
    SetValue(KeyPath, AValue);
}

QString TUpdaterParams::ExPathes() const
{
    return Variant::ToStr(GetValue(KeyExPathes));
}

void TUpdaterParams::SetExPathes(const QString& AValue)
{
    SetValue(KeyExPathes, AValue);
}

int TUpdaterParams::UpdateKind() const
{
    const int chosen = _UpdateKind();
    // For example, with a server kind received and _UpdateKind 3, a ServerUpdateKind of 1 gives 1;
    // an _UpdateKind of 2 gives 2 whatever the server sent.
    return isTakedServer && chosen == 3 ? ServerUpdateKind() : chosen;
}

void TUpdaterParams::GetResData(IXMLNode& Data) const
{
    // ResData is parsed on every call, so a change to it shows at the next call.
    Data = XMLPr::LoadRoot(ResData);
}

TStringArray TUpdaterParams::GetResNames(const IXMLNode& AData)
{
    TStringArray names;
    IXMLNode container;
    // Without a RESOURCE child the list is empty.
    if (!XMLPr::FindChild(AData, QStringLiteral("RESOURCE"), container))
        return names;
    for (const IXMLNode& resource : XMLPr::ChildElements(container)) {
        QString required;
        // A resource without REQUIRED, or with any value but exactly "1", is skipped.
        if (XMLPr::TryGetAttrStr(resource, QStringLiteral("REQUIRED"), required) && required == QLatin1String("1"))
            TStringArrayPr::Append(names, Variant::AsString(XMLPr::GetAttr(resource, QStringLiteral("NAME"))));
    }
    return names;
}

TMemIniFile TUpdaterParams::CreateConnectionIniFile() const
{
    TMemIniFile result(IniFileName);
    const TMemIniFile server = TMemIniFile::FromText(ConnectionIni);
    // Each server key overwrites the same section and key of the file; keys that exist only in the
    // file are kept.
    for (const QString& section : server.ReadSections()) {
        for (const QString& key : server.ReadSection(section))
            result.WriteString(section, key, server.ReadString(section, key));
    }
    return result;
}
