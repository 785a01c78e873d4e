#pragma once
// The client's side of signed releases. With the publisher's key in the program folder's
// "Qeb2Clnt.ini" ("UpdateSigningKey" in [SERVER]), an update applies only what the publisher
// signed: the manifest must verify with the key and be within its validity, every file to copy
// must be one of the manifest with its hash, every file to delete one that the release's
// resources cover and the manifest does not hold, and the release must not be older than the
// one the folder holds. All of that is decided before any file is touched. Each downloaded or
// copied file's SHA-256 is then held against the manifest, and before the commit every file of
// the release's resources in the folder as the commit will leave it: a server or share that
// leaves out instructions cannot keep an old file or one the release removed. The commit also
// puts the folder's record of the release in place ("updater.~release"), so the rule against
// older releases holds for every user of the folder. The key's name present without a key is a
// configuration error, never "no signing". Without the name nothing of this runs and the
// engines work as they always did.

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

// What a server or a share hands out of a release.
struct TServedFiles {
    QByteArray Manifest;  // empty: none was served
    QByteArray Signature; // the raw signature
    QByteArray KeyChain;  // empty: none was served
};

struct TReleaseCheckInput {
    QByteArray Manifest;  // empty: none was served
    QByteArray Signature; // the raw signature
    QByteArray KeyChain;  // the publisher's key chain; empty when none was served
    QString PublicKey;    // Base64 of the DER form of the key the folder trusts
    QList<TReleaseStep> Steps;
    QStringList ResNames;   // the resources the update asked for
    QDateTime LastApplied;  // the release last applied to the folder; invalid when none
    // The key that release was signed by, when known: once a chain leads past it the release's
    // age is no longer held against the newer key's releases (a thief of the old key may
    // have dated one far ahead).
    QString LastAppliedKey;
    bool HashesAnnounced = false; // the server form: every copy must carry the manifest's hash
    QDateTime Now;          // invalid: the current time
};

// How far a client's clock may be behind before a release it takes for valid has expired.
constexpr qint64 ReleaseClockSkewSeconds = 24 * 60 * 60;

// Whether the update may go on: empty when it may (AManifest then holds the release), else the
// message in the user's words. The release must be signed by the newest key the chain leads to
// from PublicKey (PublicKey itself without a chain); AKey, when given, receives that key.
// Never raises.
QString CheckSignedRelease(const TReleaseCheckInput& AInput, TReleaseManifest& AManifest, QString* AKey = nullptr);

// What an engine holds for one update: the key, and once checked, the release.
class TReleaseGuard {
public:
    // Reads the key of the program folder's "Qeb2Clnt.ini"; without the key's name the guard
    // is inactive.
    explicit TReleaseGuard(const QString& AProgramFolder);

    bool Active() const { return FKeyNamed; }

    // Raises EmptyKeyMessage (logged ENError, code -1) when the key's name is there without a
    // key: the first thing an active guard does.
    void RequireKey() const;
    // Raises the refusal (logged ENError, code -1) unless CheckSignedRelease lets it through;
    // RequireKey comes first.
    void Check(const TServedFiles& AFiles, const QList<TReleaseStep>& ASteps, const QStringList& AResNames,
        bool AHashesAnnounced);
    // The manifest's SHA-256 of the key; empty before Check or when inactive.
    QByteArray ExpectedSha256(const QString& AKey) const;
    // The manifest's size of the key; -1 before Check, when inactive or when it has none.
    qint64 ExpectedSize(const QString& AKey) const;
    // The refusal of a file whose content is not the one the publisher signed.
    [[noreturn]] static void RaiseContentMismatch(const QString& AName);
    // The refusal of a download that went past its signed size.
    [[noreturn]] static void RaiseTooLarge(const QString& AName, qint64 ASignedSize);

    // Once every instruction is applied, before the commit: raises the refusal unless every
    // file of the release's resources in the folder as the commit will leave it is the
    // manifest's (size and SHA-256), and nothing else is. APlaced are the keys whose new
    // versions this update prepared and held against the manifest (they are read no more);
    // every other file is read.
    void VerifyFolder(const QStringList& APlaced) const;
    // Prepares the folder's record of the checked release as a change of the current
    // transaction: its commit puts the record in place with the files. Raises as a file's
    // preparation does.
    void PrepareRecord() const;
    // After a commit: the checked release becomes the last one applied (the user's settings
    // too, as before the record kept it with the folder).
    void Remember() const;

    // The time of the release last applied to the folder: the later of the folder's record
    // and the current user's settings; invalid when neither holds one.
    static QDateTime LastApplied(const QString& AProgramFolder);

    // What the user is told when "UpdateSigningKey" is present without a key.
    static QString EmptyKeyMessage();

private:
    // The key the folder's record names when it can be trusted, else the configured one.
    QString TrustedKey() const;

    QString FFolder;
    QString FPublicKey;
    // Once checked: the key the release was signed by, the newest the folder has followed.
    QString FSigningKey;
    bool FKeyNamed = false;
    bool FChecked = false;
    TReleaseManifest FManifest;
    // The masks of the resources asked for, as the release's resource list gives them.
    QStringList FMasks;
};

// Reads the manifest, its signature and the key chain in AFolder (a shared folder): all empty
// when the manifest is missing; a signature file that is missing or too large gives an empty
// signature. None is opened unless it is a regular file: anything else in the manifest's place
// raises the refusal (logged ENError), in the others' place it counts as missing.
void ReadReleaseFiles(const QString& AFolder, TServedFiles& AFiles);

// The release a server added to its "compare_files" reply: the element "RELEASE" under the
// root, its text the manifest's Base64, its "signature" the signature's, its "keys" the key
// chain's. All empty when the reply holds none or they are no Base64 (a chain that is no
// Base64 is left empty alone).
void ReadServedRelease(const IXMLDOMElement& AReply, TServedFiles& AFiles);
