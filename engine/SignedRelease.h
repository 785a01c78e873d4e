#pragma once
// The client's side of signed releases. With the publisher's key in the program folder's
// "Qeb2Clnt.ini" ("UpdateSigningKey" in [SERVER]), an update applies only what the publisher
// signed: the manifest must verify with the key, every file to copy must be one of the
// manifest with its hash, every file to delete one that the release's resources cover and the
// manifest does not hold, and the release must not be older than the last one applied to the
// folder. All of that is decided before any file is touched; each downloaded or copied file's
// SHA-256 is then held against the manifest before the commit. Without a key nothing of this
// runs and the engines work as they always did.

#include "common/ReleaseManifest.h"
#include "common/XmlDom.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

// One instruction of an update, in file-list key form.
struct TReleaseStep {
    bool Copy = true;  // false: delete
    QString Key;
    QString Sha256Hex; // copy: the hash the server announced, as it wrote it
};

struct TReleaseCheckInput {
    QByteArray Manifest;  // empty: none was served
    QByteArray Signature; // the raw signature
    QString PublicKey;    // Base64 of the key's DER form
    QList<TReleaseStep> Steps;
    QStringList ResNames;   // the resources the update asked for
    QDateTime LastApplied;  // the release last applied to the folder; invalid when none
    bool HashesAnnounced = false; // the server form: every copy must carry the manifest's hash
};

// Whether the update may go on: empty when it may (AManifest then holds the release), else the
// reason in the user's words. Never raises.
QString CheckSignedRelease(const TReleaseCheckInput& AInput, TReleaseManifest& AManifest);

// What an engine holds for one update: the key, and once checked, the release.
class TReleaseGuard {
public:
    // Reads the key of the program folder's "Qeb2Clnt.ini"; no key leaves the guard inactive.
    explicit TReleaseGuard(const QString& AProgramFolder);

    bool Active() const { return !FPublicKey.isEmpty(); }

    // Raises the refusal (logged ENError, code -1) unless CheckSignedRelease lets it through.
    void Check(const QByteArray& AManifest, const QByteArray& ASignature, const QList<TReleaseStep>& ASteps,
        const QStringList& AResNames, bool AHashesAnnounced);
    // The manifest's SHA-256 of the key; empty before Check or when inactive.
    QByteArray ExpectedSha256(const QString& AKey) const;
    // The refusal of a file whose content is not the one the publisher signed.
    [[noreturn]] static void RaiseContentMismatch(const QString& AName);
    // After a commit: the checked release becomes the last one applied to the folder.
    void Remember() const;

    // The time of the release last applied to the folder (current user's settings); invalid
    // when none was.
    static QDateTime LastApplied(const QString& AProgramFolder);

private:
    QString FFolder;
    QString FPublicKey;
    bool FChecked = false;
    TReleaseManifest FManifest;
};

// Reads the manifest and its signature in AFolder (a shared folder): both empty when the
// manifest is missing; a signature file that is missing or too large gives an empty signature.
void ReadReleaseFiles(const QString& AFolder, QByteArray& AManifest, QByteArray& ASignature);

// The manifest and signature a server added to its "compare_files" reply: the element
// "RELEASE" under the root, its text the manifest's Base64, its "signature" the signature's.
// Both empty when the reply holds none or they are no Base64.
void ReadServedRelease(const IXMLDOMElement& AReply, QByteArray& AManifest, QByteArray& ASignature);
