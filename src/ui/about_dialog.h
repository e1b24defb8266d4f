#ifndef KLV05_UI_ABOUT_DIALOG_H
#define KLV05_UI_ABOUT_DIALOG_H

// The about dialog: the program's name with its version and its identifier, taken from the
// program identity.

#include <QDialog>

class QLabel;

namespace klv05::ui {

class TAboutDialog : public QDialog
{
    Q_OBJECT
public:
    explicit TAboutDialog(QWidget* parent = nullptr);

    QLabel* lbName = nullptr;
    QLabel* lbProgID = nullptr;

protected:
    void changeEvent(QEvent* event) override;

private:
    void FitIcon();
    QLabel* lbIkona = nullptr;
};

} // namespace klv05::ui

#endif
