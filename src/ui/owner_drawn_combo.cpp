/*
 * Builds a combo box whose rows may differ in weight yet share one height. The bold flag is kept
 * as a font under Qt::FontRole, and RowBold reads it back both for measuring the drop-down and for
 * painting the closed box, which the style would otherwise draw in the box's own font.
 */
#include "ui/owner_drawn_combo.h"

#include <QAbstractItemView>
#include <QStandardItemModel>
#include <QStyledItemDelegate>
#include <QStylePainter>

namespace klv05::ui {
namespace {

// One row height for every row, whatever its font or icon.
class FixedRowDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        QSize s = QStyledItemDelegate::sizeHint(option, index);
        const QFontMetrics fm(option.font);
        // option.font is the list's font, as a row's own font is not applied to this copy of the
        // option. A font height of 15 with icons of 16 gives 16 + 4 = 20.
        s.setHeight(std::max(fm.height(), option.decorationSize.height()) + 4);
        return s;
    }
};

} // namespace

TOwnerDrawnCombo::TOwnerDrawnCombo(QWidget* parent) : QComboBox(parent)
{
    setItemDelegate(new FixedRowDelegate(this));
    setSizeAdjustPolicy(QComboBox::AdjustToContents);
}

void TOwnerDrawnCombo::AddRow(const QString& code, const QString& text, bool bold, const QIcon& icon)
{
    addItem(icon, text, code);
    QFont f = font();
    f.setBold(bold);
    setItemData(count() - 1, f, Qt::FontRole);
}

QString TOwnerDrawnCombo::Code(int row) const
{
    return row >= 0 && row < count() ? itemData(row, Qt::UserRole).toString() : QString();
}

bool TOwnerDrawnCombo::RowBold(int row) const
{
    return row >= 0 && row < count() && itemData(row, Qt::FontRole).value<QFont>().bold();
}

void TOwnerDrawnCombo::showPopup()
{
    int widest = 0;
    for (int i = 0; i < count(); ++i) {
        QFont f = font();
        f.setBold(RowBold(i));
        // Bold text is wider, so each row is measured in the weight it is shown in.
        widest = std::max(widest, QFontMetrics(f).horizontalAdvance(itemText(i)));
    }
    view()->setMinimumWidth(widest + 48);
    QComboBox::showPopup();
}

void TOwnerDrawnCombo::paintEvent(QPaintEvent*)
{
    QStylePainter painter(this);
    QStyleOptionComboBox option;
    initStyleOption(&option);
    painter.drawComplexControl(QStyle::CC_ComboBox, option);
    QFont f = font();
    f.setBold(RowBold(currentIndex()));
    painter.setFont(f);
    painter.drawControl(QStyle::CE_ComboBoxLabel, option);
}

void FillMarkedList(TOwnerDrawnCombo& box, const QStringList& texts, int current)
{
    box.clear();
    for (int i = 0; i < texts.size(); ++i) {
        const bool marked = i == current;
        box.AddRow(marked ? u'*' + texts[i] : texts[i], texts[i], marked);
    }
    // With -1 no row is marked and the box shows none.
    box.setCurrentIndex(current);
}

} // namespace klv05::ui
