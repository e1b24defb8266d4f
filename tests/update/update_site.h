#ifndef KLV05_TESTS_UPDATE_UPDATE_SITE_H
#define KLV05_TESTS_UPDATE_UPDATE_SITE_H

// A fixture with an update server (real local HTTP and FTP servers over one folder) and
// an installed program in a temporary folder. With SignWith, what Publish writes is signed
// as the maker signs it. The updater's private folders go to a
// temporary folder of the test's own (TMPDIR), so tests can see what is left there.

#include "local_server.h"
#include "test_files.h"

#include "update/QVUpdate.h"
#include "update/update_signature.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace klv05::test {

inline const QString kProgramID = QStringLiteral("01-047-98-KLV05_Konfig");

struct Offer
{
    QString PlikID{};
    QString Wersja{};
    QString Adres{};
    QByteArray Content{};
    bool Pack = false;
    QString PlikPath{};
    QString ChangeLog{};
    QString Sha256{};
    int DwnlSize = 0;
};

class UpdateSite : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    QString Path(const QString& rel) const { return FRoot.filePath(rel); }
    QString UpdDir() const { return Path(QStringLiteral("srv/update")); }
    QString ProgDir() const { return Path(QStringLiteral("prog")); }
    QString ProgramPath() const { return Path(QStringLiteral("prog/KLV05_Konfig")); }
    QString TmpDir() const { return Path(QStringLiteral("tmp")); }

    void StartHttp(const QStringList& extra = {});
    void StartFtp(const QStringList& extra = {});
    // Writes the files under the program's folder on the server and the descriptor.
    void Publish(const std::vector<Offer>& offers, const QString& descriptorId = kProgramID,
                 const QString& programId = kProgramID);
    void PublishRedirect(const QString& from, const QString& to);
    // From now on Publish fills in every file's download size and digest (where the offer
    // gives none) and each change log's that lies on the server already, sets FSerial and
    // FExpires, and writes "<id>.upd.sig" over the descriptor; Publish and PublishRedirect
    // both sign. Configure gives the updater this key.
    void SignWith(const update::KeyPair& key) { FSigner = key; }
    // Signs the descriptor file of that id as it lies on the server now.
    void SignDescriptor(const QString& id, const update::SecretKey& key) const;
    QString DescriptorPath(const QString& id = kProgramID) const { return UpdDir() + u'/' + id + QStringLiteral(".upd"); }
    QString ServerFile(const QString& rel) const { return UpdDir() + u'/' + kProgramID + u'/' + rel; }
    // URI, FTP host (the server's, or a dead port), identity, program and one registered
    // file: the program at version `installed`; the signer's public key, or none.
    void Configure(update::TQVUpdate& u, const QString& installed = QStringLiteral("1.0.0.0"));
    // The updater's private folders left in the test's temporary folder.
    QStringList PrivateFolders() const;
    // Every file under the program's folder (relative path -> content; a symbolic link
    // reads as "-> target"), to show that an attack left the installation as it was.
    std::map<QString, QByteArray> ProgramFiles() const;
    // A program path in a folder this user cannot write to: the program's folder made
    // read-only, or for root, whom modes do not stop, a path under the read-only
    // /proc/sys. Empty when there is none here.
    QString UnwritableProgramPath() const;

    std::optional<update::KeyPair> FSigner;
    int64_t FSerial = 1;
    QDateTime FExpires = QDateTime::currentDateTimeUtc().addDays(30);

    QTemporaryDir FRoot;
    std::unique_ptr<LocalServer> FHttp;
    std::unique_ptr<LocalServer> FFtp;
    QByteArray FOldTmpDir;
};

} // namespace klv05::test

#endif
