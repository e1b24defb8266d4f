#include "ui/about_dialog.h"

#include "framework/program_info.h"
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

    auto* icon = new QLabel(this);
    const int side = fontMetrics().height() * 3;
    icon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxInformation).pixmap(side, side));
    lbNazwa = new QLabel(info.NazwaProgramuZWersja(), this);
    QFont big = font();
    big.setBold(true);
    big.setPointSizeF(font().pointSizeF() * 1.5);
    lbNazwa->setFont(big);
    lbNazwa->setTextInteractionFlags(Qt::TextSelectableByMouse);
    lbProgID = new QLabel(info.ProgID(), this);
    lbProgID->setTextInteractionFlags(Qt::TextSelectableByMouse);

    auto* texts = new QVBoxLayout;
    texts->addWidget(lbNazwa);
    texts->addWidget(lbProgID);
    texts->addStretch(1);
    auto* top = new QHBoxLayout;
    top->addWidget(icon, 0, Qt::AlignTop);
    top->addSpacing(fontMetrics().height());
    top->addLayout(texts, 1);

    auto* buttons = new QDialogButtonBox(this);
    buttons->addButton(QStringLiteral("OK"), QDialogButtonBox::AcceptRole)->setDefault(true);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addSpacing(fontMetrics().height());
    layout->addWidget(buttons);
    layout->setSizeConstraint(QLayout::SetFixedSize);
}

} // namespace klv05::ui
