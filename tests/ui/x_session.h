#ifndef KLV05_TESTS_UI_X_SESSION_H
#define KLV05_TESTS_UI_X_SESSION_H

// A real X display with a real window manager, for the tests that only a framed window can
// show (where a window lands, where a dialog opens): Xvfb on a free display and openbox on
// it, both ended when the session goes. Programs started in it get the display, the xcb
// platform and a configuration folder of the session's own.

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QTemporaryDir>

#include <sys/types.h>

namespace klv05::ui::test {

class XSession
{
public:
    XSession() = default;
    XSession(const XSession&) = delete;
    XSession& operator=(const XSession&) = delete;
    ~XSession();

    // False with the reason when the display or the window manager did not come up.
    bool Start(QString* error);
    QString Display() const { return FDisplay; }
    QProcessEnvironment Environment() const;

private:
    bool StartServer(QString* error);
    bool StartWindowManager(QString* error);
    bool WindowManagerRunning() const;

    pid_t FServer = -1;
    QString FDisplay;
    QProcess FWm;
    QTemporaryDir FHome;
};

} // namespace klv05::ui::test

#endif
