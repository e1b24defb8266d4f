/*
 * Lets the user pick the window scale and see it applied while choosing. The slider counts in
 * steps of ten percent, and its valueChanged handler is what writes a new scale to the storage, so
 * dragging and the preset buttons take the same path. The scale found on opening is kept
 * unrounded, and reject() writes it back. Accepting writes nothing, because the storage already
 * holds the last choice.
 */
#include "ui/QVStorageSkalaFormyEditForm.h"

#include "storage/QVStorage.h"
#include "ui/window_font.h"
#include "ui/window_scale.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QVBoxLayout>

namespace klv05::ui {

TSkalaFormyEditForm::TSkalaFormyEditForm(storage::TQVStorage& storage, QWidget* parent)
    : QDialog(parent), FStorage(storage), FInitialScale(storage.SkalaFormy())
{
    setObjectName(QStringLiteral("SkalaFormyEditForm"));
    setWindowTitle(QStringLiteral("Skalowanie formy"));
    setFont(WindowFont());
    // Scaling itself while its track bar is dragged would move the track bar away.
    ExcludeFromRescaling(this);

    auto* prompt = new QLabel(QStringLiteral("Ustaw skalę powiększenia okien programu:"), this);
    TrackBar = new QSlider(Qt::Horizontal, this);
    // One position is ten percent, so position 13 means 130%. QSlider clamps to this range, which
    // also bounds what the handler below stores.
    TrackBar->setRange(storage::TQVStorage::SkalaFormy_Min / 10, storage::TQVStorage::SkalaFormy_Max / 10);
    TrackBar->setPageStep(1);
    TrackBar->setTickPosition(QSlider::TicksBelow);
    TrackBar->setTickInterval(5);
    TrackBar->setMinimumWidth(fontMetrics().horizontalAdvance(u'0') * 40);
    lbScale = new QLabel(this);
    // Room for three digits, so the slider keeps its width when the number grows from 90% to 100%.
    lbScale->setMinimumWidth(fontMetrics().horizontalAdvance(QStringLiteral("400%")) + 8);
    lbScale->setAlignment(Qt::AlignRight | Qt::AlignVCenter);

    auto* slider = new QHBoxLayout;
    slider->addWidget(TrackBar, 1);
    slider->addWidget(lbScale);

    auto* presets = new QHBoxLayout;
    for (int percent : {50, 100, 200}) {
        auto* b = new QPushButton(QStringLiteral("%1%").arg(percent), this);
        // A push button in a dialog is auto-default and would take Enter while focused; Enter
        // stays with "OK".
        b->setAutoDefault(false);
        connect(b, &QPushButton::clicked, this, [this, percent] { SetScale(percent); });
        presets->addWidget(b);
    }
    presets->addStretch(1);

    auto* warning = new QLabel(QStringLiteral("Uruchom program ponownie jeśli nie wszystkie elementy "
                                              "graficzne zostały poprawnie przeskalowane."),
                               this);
    warning->setWordWrap(true);
    QPalette red = warning->palette();
    red.setColor(QPalette::WindowText, Qt::red);
    warning->setPalette(red);

    auto* buttons = new QDialogButtonBox(this);
    auto* ok = buttons->addButton(QStringLiteral("OK"), QDialogButtonBox::AcceptRole);
    ok->setDefault(true);
    buttons->addButton(QStringLiteral("Anuluj"), QDialogButtonBox::RejectRole);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(prompt);
    layout->addLayout(slider);
    layout->addLayout(presets);
    layout->addWidget(warning);
    layout->addWidget(buttons);
    layout->setSizeConstraint(QLayout::SetFixedSize);

    // Rounds to the nearest ten: 125 gives 130 / 10 = 13, shown as 130%. The handler is connected
    // only afterwards, so merely opening the dialog does not write the rounded value to the
    // storage.
    TrackBar->setValue((FInitialScale + 5) / 10);
    lbScale->setText(QString::asprintf("%d%%", TrackBar->value() * 10));
    connect(TrackBar, &QSlider::valueChanged, this, [this](int position) {
        lbScale->setText(QString::asprintf("%d%%", position * 10));
        FStorage.SetSkalaFormy(uint16_t(position * 10));
    });
}

void TSkalaFormyEditForm::SetScale(int percent)
{
    // Goes through valueChanged, which updates the label and the storage; nothing is emitted when
    // the position stays the same.
    TrackBar->setValue(percent / 10);
}

int TSkalaFormyEditForm::Skala() const
{
    return TrackBar->value() * 10;
}

// QDialog also comes here for Esc and the window's close button, so these undo the scale just as
// "Anuluj" does.
void TSkalaFormyEditForm::reject()
{
    FStorage.SetSkalaFormy(uint16_t(FInitialScale));
    QDialog::reject();
}

} // namespace klv05::ui
