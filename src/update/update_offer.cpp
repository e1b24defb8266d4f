/*
 * Decides which files of a descriptor this installation needs and whether the user has hidden that
 * update. MakeOffer first checks the descriptor as a whole, then takes its entries one by one:
 * path check, choice by SelectEntry, symbolic link check, and last the copying of the download
 * data. A refusal ends the offer at once, while a bad entry only goes to the skipped list.
 * IsHiddenUpdate is asked only when at least one file was chosen.
 */
#include "update/update_offer.h"

#include "update/update_paths.h"
#include "update/update_verifier.h"
#include "update/version_compare.h"

#include <QDir>
#include <QFileInfo>

namespace klv05::update {

namespace {

std::unique_ptr<TUpdPlik> Selected(const QString& fileId, const QString& oldVersion, const QString& path)
{
    auto sel = std::make_unique<TUpdPlik>();
    sel->PlikID = fileId;
    sel->StaraWersja = oldVersion;
    sel->Sciezka = path;
    return sel;
}

// The file entry e needs, from the registered files, else the local versions, else as a new
// file; nothing when it is up to date or not wanted.
std::unique_ptr<TUpdPlik> SelectEntry(const TPlikUpdate& e, const TPlikiInfo& registered, const TPlikVer& local,
                                      const OfferSettings& s)
{
    // Set by any record with this ID, even an up-to-date one, so a registered file is never looked
    // up again among the local versions. The comparison needs e.PlikID in upper case already,
    // which MakeOffer sees to.
    bool known = false;
    for (int r = 0; r < registered.Count(); ++r) {
        const TPlikInfo& rec = registered[r];
        if (rec.PlikID.toUpper() != e.PlikID)
            continue;
        known = true;
        // A registered record without a version borrows the one from the local list.
        const QString v = rec.Wersja.isEmpty() ? local.Wersja(rec.PlikID) : rec.Wersja;
        if (IsNewerVersion(e.Wersja, v))
            return Selected(rec.PlikID, v, rec.Sciezka);
    }
    if (known)
        return nullptr;
    std::unique_ptr<TUpdPlik> sel;
    for (int p = 0; p < local.Count(); ++p) {
        const TPlikVerInfo& ver = local[p];
        if (ver.PlikID.toUpper() != e.PlikID)
            continue;
        known = true;
        // With fetchMissing, a file absent from the disk is needed even if its recorded version is
        // current.
        const bool needed = (s.fetchMissing && !QFileInfo::exists(s.programFolder + e.PlikPath)) ||
                            IsNewerVersion(e.Wersja, ver.Wersja);
        // The loop goes on after a match, so with repeated IDs the last needed one wins.
        if (needed)
            sel = Selected(e.PlikID, ver.Wersja, s.programFolder + e.PlikPath);
    }
    if (!known && s.fetchMissing)
        sel = Selected(e.PlikID, QString(), s.programFolder + e.PlikPath);
    return sel;
}

} // namespace

Offer MakeOffer(TDaneUpdate& data, const TPlikiInfo& registered, const TPlikVer& local, const OfferSettings& s)
{
    Offer offer;
    if (s.signedOnly) {
        // Signed descriptors of another program, of an older release or past their expiry
        // are what a hostile mirror would serve: refused, not taken as "nothing".
        offer.refusal = VerifyOfferedProgram(data, s.programId);
        if (!offer.refusal)
            offer.refusal = VerifySignedRelease(data, s.installedSerial, s.now);
        if (offer.refusal)
            return offer;
        offer.signedOffer = true;
        offer.serial = data.Info.Numer;
    }
    // Without signedOnly, a descriptor for another program gives an empty offer and no refusal.
    if (data.Info.ProgramID.compare(s.programId, Qt::CaseInsensitive) != 0)
        return offer;
    // Runs from the last entry to the first, so offer.files and offer.skipped are in reverse
    // descriptor order.
    for (int i = data.Pliki.Count() - 1; i >= 0; --i) {
        TPlikUpdate& e = data.Pliki[i];
        e.PlikID = e.PlikID.toUpper();
        if (auto bad = VerifyEntryPaths(e, !registered.Znajdz(e.PlikID).PlikID.isEmpty())) {
            offer.skipped.push_back(*bad);
            continue;
        }
        std::unique_ptr<TUpdPlik> sel = SelectEntry(e, registered, local, s);
        if (!sel)
            continue;
        // A folder inside the program's that is a symbolic link to elsewhere would take
        // the file out of it.
        if (IsInsideFolder(QDir::cleanPath(sel->Sciezka), QDir::cleanPath(s.programFolder)) &&
            !IsInsideFolder(RealPathOf(sel->Sciezka), RealPathOf(s.programFolder))) {
            offer.skipped.push_back({UpdateErrorKind::EntryThroughSymlink, e.PlikID, {}});
            continue;
        }
        sel->NowaWersja = e.Wersja;
        sel->Pack = e.Pack;
        sel->DwnlSize = e.DwnlSize;
        // DownloadFile builds its URL from this name: a packed "a.dll" is requested as
        // "a.dll.pack".
        sel->Adres = e.Pack ? e.Adres + QStringLiteral(".pack") : e.Adres;
        sel->Sha256 = e.Sha256.toLower();
        offer.files.push_back(std::move(sel));
    }
    if (!offer.files.empty())
        offer.hidden = IsHiddenUpdate(data, s.hiddenVersions, local);
    return offer;
}

// True only if no entry is newer than its hidden version: with 1.3 hidden, an offered 1.3 stays
// hidden and 1.4 shows the update again.
bool IsHiddenUpdate(const TDaneUpdate& data, const QString& hiddenVersions, const TPlikVer& local)
{
    if (hiddenVersions.trimmed().isEmpty())
        return false;
    TPlikVer h;
    h.CzytajZString(hiddenVersions.trimmed());
    for (int i = 0; i < data.Pliki.Count(); ++i) {
        const TPlikUpdate& e = data.Pliki[i];
        const TPlikVerInfo* found = h.Znajdz(e.PlikID);
        // An ID the user's list lacks is measured against the local version; one found in neither
        // makes the update visible.
        if (found == nullptr)
            found = local.Znajdz(e.PlikID);
        if (found == nullptr || IsNewerVersion(e.Wersja, found->Wersja))
            return false;
    }
    return true;
}

} // namespace klv05::update
