#ifndef KLV05_APPS_KLV05CTL_RECORD_TEXTS_H
#define KLV05_APPS_KLV05CTL_RECORD_TEXTS_H

// The text of each device record as decoded from an answer, by the record's short name
// (info, info2, ldrinfo, proginfo, devinfo, progdevinfo, progok, userdata, mydata, apiinfo,
// distrib, rtc). Records without a text form of their own list their fields as NAME=VALUE.

#include "protocol/paczka.h"

#include <QMap>
#include <QString>

#include <functional>

namespace klv05::ctl {

using RecordTextFn =
    std::function<QString(const protocol::TPaczka& answer, protocol::TQVAdrISEventSt ev)>;

const QMap<QString, RecordTextFn>& RecordTexts();
// The text of the named record; empty for an unknown name.
QString RecordText(const QString& name, const protocol::TPaczka& answer,
                   protocol::TQVAdrISEventSt ev);

} // namespace klv05::ctl

#endif
