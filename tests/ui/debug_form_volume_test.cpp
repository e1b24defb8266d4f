// The protocol monitor with a long log: a million lines taken in while the window keeps
// serving its event loop, then saved. The log is never trimmed, so its size must not slow it.

#include "ui/QVAdrISDebugForm.h"

#include "pump_events.h"

#include "protocol/builders.h"

#include <QCheckBox>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <iostream>
#include <memory>

namespace klv05::ui {
namespace {

using namespace std::chrono_literals;
using klv05::test::PumpEventsUntil;
using monitor::TWpisMonitora;

void TickBox(QCheckBox* cb)
{
    QTest::mouseClick(cb, Qt::LeftButton, {}, QPoint(8, cb->height() / 2));
}

// A million lines: taken in while the event loop keeps serving, then saved.
TEST(DebugFormVolume, AMillionLinesStayResponsiveAndSave)
{
    auto form = std::make_unique<TQVAdrISDebugForm>();
    TQVAdrISDebugForm* f = form.get();
    f->setAttribute(Qt::WA_DeleteOnClose, false);
    f->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(f));
    TickBox(f->cbUstNewest);
    auto req = std::make_unique<protocol::TPaczka>(protocol::PodajPaczke_GetProgInfo(1));
    link::TAdrISDebugRec rec;
    rec.Kierunek = 1;
    rec.Paczka = req.get();
    rec.NazwaUrz = QStringLiteral("KLV");
    const TWpisMonitora tx = monitor::RecordEntry(rec, monitor::NowUs());
    rec.Kierunek = 0;
    const TWpisMonitora rx = monitor::RecordEntry(rec, monitor::NowUs());

    constexpr int kLines = 1'000'000;
    constexpr int kChunk = 500;
    int filled = 0;
    QTimer filler;
    filler.setInterval(0);
    QObject::connect(&filler, &QTimer::timeout, [&] {
        for (int i = 0; i < kChunk && filled < kLines; ++i, ++filled)
            f->PrzyjmijWpis(filled % 2 ? rx : tx);
        if (filled >= kLines)
            filler.stop();
    });
    // A probe every 20 ms: the longest it waited is how long the window was deaf.
    QElapsedTimer clock;
    clock.start();
    qint64 last = 0, worst = 0;
    QTimer probe;
    probe.setInterval(20);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        const qint64 now = clock.elapsed();
        worst = std::max(worst, now - last);
        last = now;
    });
    probe.start();
    filler.start();
    ASSERT_TRUE(PumpEventsUntil([&] { return filled >= kLines; }, 120s));
    probe.stop();
    const qint64 fillMs = clock.elapsed();
    EXPECT_LT(worst, klv05::test::Slack(250ms).count()) << "fill took " << fillMs << " ms";
    ASSERT_EQ(f->Model()->Ile(), kLines);
    ASSERT_TRUE(PumpEventsUntil([&] { return f->Log()->SelectedRow() == kLines - 1; }));
    EXPECT_TRUE(f->Log()->viewport()->rect().intersects(f->Log()->visualRect(f->Model()->index(kLines - 1))));
    EXPECT_TRUE(f->Model()->Tekst(kLines - 1).startsWith(QStringLiteral("1000000  500000  ")));

    QTemporaryDir dir;
    const QString txt = dir.filePath(QStringLiteral("big.txt"));
    clock.restart();
    ASSERT_TRUE(f->WriteText(txt));
    const qint64 saveMs = clock.elapsed();
    QFile in(txt);
    ASSERT_TRUE(in.open(QIODevice::ReadOnly));
    qint64 lines = 0;
    QByteArray lastLine;
    while (!in.atEnd()) {
        const QByteArray l = in.readLine();
        ASSERT_TRUE(l.endsWith("\r\n"));
        lastLine = l;
        ++lines;
    }
    EXPECT_EQ(lines, kLines + 1);
    EXPECT_TRUE(lastLine.startsWith("1000000  500000  ")) << lastLine.constData();
    std::cout << "filled " << kLines << " lines in " << fillMs << " ms (longest stall " << worst
              << " ms), saved in " << saveMs << " ms\n";
}

} // namespace
} // namespace klv05::ui
