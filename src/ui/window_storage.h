#ifndef KLV05_UI_WINDOW_STORAGE_H
#define KLV05_UI_WINDOW_STORAGE_H

// Windows and their settings stores: the window access a store gets when its owner is a
// window (read when the window is shown, saved when a close was allowed or a dialog
// finished; placed, sized and scaled through window_geometry.h and window_scale.h), and the
// two usual stores of a window.

#include <memory>

class QObject;
class QWidget;

namespace klv05::storage {
class TFormAccess;
class TQVDataStorageXml;
class TQVStorage;
}

namespace klv05::ui {

// The window access of a store whose owner is a window; none for any other owner.
std::unique_ptr<storage::TFormAccess> NewWindowFormAccess(QObject* owner, storage::TQVStorage& storage);

// The persistence component ("QVDS") of a window whose place is kept elsewhere (by its port
// or its link) or always worked out anew: it keeps only the window's scale.
storage::TQVDataStorageXml* NewScaleOnlyStorage(QWidget* window);

// The persistence component ("QVDS") of a window that comes back where the user left it:
// place, size and scale, moved onto the desktop when the stored place is off it.
storage::TQVDataStorageXml* NewPlacedStorage(QWidget* window);

} // namespace klv05::ui

#endif
