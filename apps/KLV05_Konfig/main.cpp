// KLV05_Konfig: the LED module configurator. See startup.h for the order of the start and
// UsageText() for the command line.

#include "demo_module.h"
#include "startup.h"

#include "ui/MainForm.h"
#include "update/QVUpdate.h"

#include <QApplication>

#include <cstdio>
#include <memory>

int main(int argc, char** argv)
{
    using namespace klv05;
    konfig::IdentifyProgram();
    // Before the application object, which aborts without a display.
    if (konfig::AnswerHelpOrVersion(konfig::ParseStartArgs(konfig::CommandLineWords(argc, argv))))
        return 0;
    QApplication app(argc, argv);
    // Qt's own options (-platform, -style...) are out of the line now.
    const konfig::StartOptions options = konfig::ParseStartArgs(app.arguments().mid(1));
    if (konfig::AnswerHelpOrVersion(options))
        return 0;
    if (!options.error.isEmpty()) {
        std::fprintf(stderr, "KLV05_Konfig: %s\n%s", options.error.toUtf8().constData(),
                     konfig::UsageText().toUtf8().constData());
        return 2;
    }
    konfig::PrepareApplication(app);
    konfig::KeepPortAssignments(app);

    // The demo module outlives the window, which closes the port on it.
    std::unique_ptr<konfig::TDemoModule> demo;
    QString port = konfig::PortDescriptorFor(options.port);
    if (options.demo) {
        demo = std::make_unique<konfig::TDemoModule>();
        QString error;
        if (!demo->Start(&error)) {
            std::fprintf(stderr, "KLV05_Konfig: the demo module cannot start: %s\n", error.toUtf8().constData());
            return 1;
        }
        port = demo->PortData();
    }
    int result = 0;
    {
        ui::TMainForm w(port);
        if (demo)
            konfig::ShowDemoInCaption(w);
        w.show();
        result = app.exec();
    }
    // An update or roll-back prepared meanwhile is installed by the finaliser, which gives
    // this program a moment to end first.
    update::StartFinaliserAtEnd();
    return result;
}
