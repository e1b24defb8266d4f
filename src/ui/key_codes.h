#ifndef KLV05_UI_KEY_CODES_H
#define KLV05_UI_KEY_CODES_H

// TQVKody: a hidden component that collects the characters typed anywhere in its window and,
// when the stop key is pressed, reports them (OnCode) and starts again. Service functions are
// reached this way by typing a code and pressing the stop key (F4 by default).

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>

class QWidget;

namespace klv05::ui {

class TQVKody : public QObject
{
    Q_OBJECT
public:
    explicit TQVKody(QWidget* window);

    int StopKey() const { return FStopKey; }
    void SetStopKey(int qtKey) { FStopKey = qtKey; }
    // What was typed since the last stop key.
    QString Typed() const { return FTyped; }

    std::function<void(const QString& code)> OnCode;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    static constexpr int kMaxLength = 64;
    QPointer<QWidget> FWindow;
    int FStopKey;
    QString FTyped;
    // A key event travels up from the focused control to its parents; it counts once.
    const QEvent* FLastEvent = nullptr;
    QPointer<QObject> FLastReceiver;
};

} // namespace klv05::ui

#endif
