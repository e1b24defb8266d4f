#ifndef KLV05_UPDATE_UPDATE_OFFER_H
#define KLV05_UPDATE_UPDATE_OFFER_H

// The offer: what a descriptor, the local versions and the files the program registers
// make of one check. Either a selection of files to update (with the entries left out and
// why), or a refusal of the whole descriptor. No network; it looks only at whether
// destinations exist and where their folders really are.

#include "update/QVUpdateDef.h"
#include "update/update_error.h"
#include "update/update_records.h"

#include <QDateTime>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace klv05::update {

struct OfferSettings
{
    QString programId;
    QString programFolder;    // ends with "/"
    bool fetchMissing = true; // PobierzBraki
    // Only descriptors the maker signed are taken: they must be about our program, of a
    // serial not below the installed one and not expired, with every size and digest.
    bool signedOnly = false;
    int64_t installedSerial = 0;
    QDateTime now;
    QString hiddenVersions; // UkryjUpdData: what the last roll-back removed
};

struct Offer
{
    // In reverse descriptor order.
    std::vector<std::unique_ptr<TUpdPlik>> files;
    std::vector<UpdateError> skipped;
    // Set: nothing of the descriptor is offered (files is empty).
    std::optional<UpdateError> refusal;
    bool signedOffer = false;
    int64_t serial = 0; // of the signed offer; 0: none
    // The files are no newer than what the last roll-back removed (srUkryta).
    bool hidden = false;
};

// dane's PlikIDs are upper-cased in place.
Offer MakeOffer(TDaneUpdate& data, const TPlikiInfo& registered, const TPlikVer& local, const OfferSettings& s);

// Whether every entry of the descriptor is known, from `hiddenVersions` or else the local
// versions, at a version no older than offered; false for no hidden versions.
bool IsHiddenUpdate(const TDaneUpdate& data, const QString& hiddenVersions, const TPlikVer& local);

} // namespace klv05::update

#endif
