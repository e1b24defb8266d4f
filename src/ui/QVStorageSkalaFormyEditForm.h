#ifndef KLV05_UI_QVSTORAGESKALAFORMYEDITFORM_H
#define KLV05_UI_QVSTORAGESKALAFORMYEDITFORM_H

// TSkalaFormyEditForm: "Skalowanie formy", the window scale dialog. Moving the track bar
// applies the scale at once (through the storage's SkalaFormy); "OK" keeps it, "Anuluj"
// puts back the scale the dialog found.

#include <QDialog>

class QLabel;
class QSlider;

namespace klv05::storage {
class TQVStorage;
}

namespace klv05::ui {

class TSkalaFormyEditForm : public QDialog
{
    Q_OBJECT
public:
    TSkalaFormyEditForm(storage::TQVStorage& storage, QWidget* parent = nullptr);

    // Sets the track bar (and so the scale) to a percent.
    void SetScale(int percent);
    int Skala() const;

    QSlider* TrackBar = nullptr;
    QLabel* lbScale = nullptr;

    void reject() override;

private:
    storage::TQVStorage& FStorage;
    int FInitialScale;
};

} // namespace klv05::ui

#endif
