#ifndef KLV05_UI_INFO_FORM_H
#define KLV05_UI_INFO_FORM_H

// TInfoForm: a small window with a text and a running busy animation, shown centred over a
// given window while something long happens ("Wysyłanie nastaw..."), and closed again from
// the main thread; fading in and out when asked.

#include <QWidget>

#include <functional>

class QLabel;
class QPropertyAnimation;
class QTimer;

namespace klv05::storage {
class TQVDataStorageXml;
}

namespace klv05::ui {

// The running animation: a ring of dots going round.
class TBusyIndicator : public QWidget
{
    Q_OBJECT
public:
    explicit TBusyIndicator(QWidget* parent = nullptr);
    bool Running() const;
    void SetRunning(bool on);
    int Step() const { return FStep; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QTimer* FTimer;
    int FStep = 0;
};

class TInfoForm : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kFadeMs = 250;

    TInfoForm(const QString& text, QWidget* over = nullptr);

    // Shows the window centred over `over` (the screen when none).
    void Pokaz(bool fadeIn, bool animate = true);
    // Closes and deletes the window, after fading out when asked. Main thread only.
    void Zamknij(bool fadeOut);

    void SetText(const QString& text);
    QString Text() const;
    void SetTextAlignment(Qt::Alignment a);
    TBusyIndicator* Animation() const { return FBusy; }

    storage::TQVDataStorageXml* QVDS = nullptr;

private:
    void CentreOver();

    QWidget* FOver;
    QLabel* FText;
    TBusyIndicator* FBusy;
    QPropertyAnimation* FFade = nullptr;
};

} // namespace klv05::ui

#endif
