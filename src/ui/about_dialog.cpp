/*
 * Fills the dialog once, in the constructor, from the global program identity. The font is set
 * before the widgets are built because the icon size, the enlarged name and the spacings are all
 * derived from it. FitIcon measures the icon against that font, and changeEvent calls it again on
 * a font change, so the icon keeps its proportion to the text.
 */
#include "ui/about_dialog.h"

#include "framework/program_info.h"
#include "storage/QVDataStorageXML.h"
#include "ui/window_font.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

namespace klv05::ui {

TAboutDialog::TAboutDialog(QWidget* parent) : QDialog(parent)
{
    const auto& info = framework::GlobalProgramInfo();
    setObjectName(QStringLiteral("AboutDialog"));
    setWindowTitle(QStringLiteral("O programie"));
    setFont(WindowFont());

    lbIkona = new QLabel(this);
    FitIcon();
    lbName = new QLabel(info.NazwaProgramuZWersja(), this);
    QFont big = font();
    big.setBold(true);
    big.setPointSizeF(font().pointSizeF() * 1.5);
    lbName->setFont(big);
    lbName->setTextInteractionFlags(Qt::TextSelectableByMouse);
    lbProgID = new QLabel(info.ProgID(), this);
    lbProgID->setTextInteractionFlags(Qt::TextSelectableByMouse);

    auto* texts = new QVBoxLayout;
    texts->addWidget(lbName);
    texts->addWidget(lbProgID);
    texts->addStretch(1);
    auto* top = new QHBoxLayout;
    top->addWidget(lbIkona, 0, Qt::AlignTop);
    top->addSpacing(fontMetrics().height());
    top->addLayout(texts, 1);

    auto* buttons = new QDialogButtonBox(this);
    buttons->addButton(QStringLiteral("OK"), QDialogButtonBox::AcceptRole)->setDefault(true);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addSpacing(fontMetrics().height());
    layout->addWidget(buttons);
    // Ties the dialog's size to the layout's size hint: the user cannot resize it, and it grows by
    // itself when the font or the icon does.
    layout->setSizeConstraint(QLayout::SetFixedSize);

    // Placed over its window each time; the storage gives it the global scale.
    auto* storage = new storage::TQVDataStorageXml(this);
    storage->SetZachowajPozFormy(false);
    storage->SetZachowajSizeFormy(false);
}

void TAboutDialog::FitIcon()
{
    // Three text heights: a font height of 16 gives a 48 by 48 pixel square.
    const int side = fontMetrics().height() * 3;
    // The style's icon may come in small sizes only: enlarged to the text it stands beside.
    lbIkona->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxInformation)
                           .pixmap(side, side)
                           .scaled(side, side, Qt::KeepAspectRatio, Qt::SmoothTransformation));
}

void TAboutDialog::changeEvent(QEvent* event)
{
    // The setFont call in the constructor can already bring a FontChange here while lbIkona is
    // still null, so the pointer is tested below.
    QDialog::changeEvent(event);
    // The icon follows the font (window scale).
    if (event->type() == QEvent::FontChange && lbIkona)
        FitIcon();
}

} // namespace klv05::ui
