#ifndef KLV05_APPS_QVUPDATEFINALEXE_FINALISER_WINDOW_H
#define KLV05_APPS_QVUPDATEFINALEXE_FINALISER_WINDOW_H

// The finaliser's small window: a sky-blue panel with a line of text and a 32 x 32
// animation above it, centred on the screen, topmost, without a task-bar button.

#include <QImage>
#include <QPoint>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <vector>

namespace klv05::finaliser {

struct TOknoData
{
    QImage BMPTlo;        // composed background with the text
    QPoint AniDrawPos;    // where a frame is drawn
    int AniWybr = 0;      // animation set 0..2
    std::vector<QImage> Ani;
    int AniInd = 0;
    bool AniKierAkt = true; // frames run forward (update) or backward (roll-back)
    QString Tekst;
};

// Six frames of one of our three animation sets, drawn in code.
std::vector<QImage> AnimationFrames(int set);

class TFinaliserWindow : public QWidget
{
    Q_OBJECT
public:
    explicit TFinaliserWindow(int aniWybr);
    // Shows a new text: the picture is composed again and the window resized and centred.
    Q_INVOKABLE void ShowText(const QString& text);
    Q_INVOKABLE void SetDirection(bool doPrzodu) { FOD.AniKierAkt = doPrzodu; }
    const TOknoData& Dane() const { return FOD; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void Komponuj();
    void Step();

    TOknoData FOD;
    QTimer FTimer;
};

} // namespace klv05::finaliser

#endif
