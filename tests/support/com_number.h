#ifndef KLV05_TESTS_SUPPORT_COM_NUMBER_H
#define KLV05_TESTS_SUPPORT_COM_NUMBER_H

#include <QString>

namespace klv05::test {

// Points a COM number of the test's own at `device` (a pty, or a link to one that the test
// can re-point) in the global port map, beside the entries already there; returns the
// number. Numbers start above those the tests write literally.
int MapComNumber(const QString& device);

// The port data that opens COMn ("COM;n").
QString ComPortData(int number);

} // namespace klv05::test

#endif
