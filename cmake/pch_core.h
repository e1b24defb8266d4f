// Precompiled for every target that uses Qt: these headers are most of each file's
// compile time. Only widely used, side-effect free headers belong here.
#ifndef KLV05_CMAKE_PCH_CORE_H
#define KLV05_CMAKE_PCH_CORE_H
#include <QtCore/QByteArray>
#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QVariant>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>
#endif
