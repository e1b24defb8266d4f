#ifndef KLV05_UI_OWNER_DRAWN_COMBO_H
#define KLV05_UI_OWNER_DRAWN_COMBO_H

// A drop-down list whose rows carry a code (Qt::UserRole), a shown text, an optional icon
// and a bold flag, all with one row height; the closed box shows the current row the same
// way. The drop-down widens to the widest row plus 48 pixels.

#include <QComboBox>
#include <QIcon>

namespace klv05::ui {

class TOwnerDrawnCombo : public QComboBox
{
    Q_OBJECT
public:
    explicit TOwnerDrawnCombo(QWidget* parent = nullptr);

    void AddRow(const QString& code, const QString& text, bool bold, const QIcon& icon = {});
    QString Code(int row) const;
    QString CurrentCode() const { return Code(currentIndex()); }
    bool RowBold(int row) const;
    int FindCode(const QString& code) const { return findData(code); }

    void showPopup() override;

protected:
    void paintEvent(QPaintEvent* event) override;
};

// Fills a list of fixed texts, the current one marked by "*" in front of its code: it is
// shown without the "*", bold, and selected.
void FillMarkedList(TOwnerDrawnCombo& box, const QStringList& texts, int current);

} // namespace klv05::ui

#endif
