/*
 * Gives GoogleTest PrintTo overloads that show text in quotes and bytes as spaced hex, such as "0d
 * 0a".
 */
#ifndef KLV05_TESTS_SERIAL_QT_PRINT_H
#define KLV05_TESTS_SERIAL_QT_PRINT_H

// Readable Qt strings in test failure messages.

#include <QByteArray>
#include <QString>

#include <ostream>

inline void PrintTo(const QString& s, std::ostream* os)
{
    *os << '"' << s.toStdString() << '"';
}

inline void PrintTo(const QByteArray& b, std::ostream* os)
{
    *os << '"' << b.toHex(' ').toStdString() << '"';
}

#endif
