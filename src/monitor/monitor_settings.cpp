#include "monitor/monitor_settings.h"

#include "xml/qvXML.h"

namespace klv05::monitor {
namespace {

void ZapiszBool(xml::TqvXMLNode& n, const char* nazwa, bool v)
{
    n.Append(QString::fromLatin1(nazwa), v);
}

void ZapiszTekst(xml::TqvXMLNode& n, const char* nazwa, const QString& v)
{
    n.Append(QString::fromLatin1(nazwa), v);
}

void CzytajBool(const xml::TqvXMLNode& n, const char* nazwa, bool& v)
{
    v = n.NodeValueDf(QString::fromLatin1(nazwa), v);
}

void CzytajInt(const xml::TqvXMLNode& n, const char* nazwa, int& v)
{
    const int64_t r = n.NodeValueDf(QString::fromLatin1(nazwa), int64_t(v));
    if (r >= INT32_MIN && r <= INT32_MAX)
        v = int(r);
}

void CzytajTekst(const xml::TqvXMLNode* n, const char* nazwa, QString& v)
{
    v = n ? n->NodeValueDf(QString::fromLatin1(nazwa), QString()) : QString();
}

} // namespace

QString ZapiszUstawieniaMonitora(const TUstawieniaMonitora& u)
{
    xml::TqvXML doc(true);
    doc.SetSaveEmptyNode(true);
    xml::TqvXMLNode& n = *doc.Append(QStringLiteral("DebugForm"));
    n.Append(QStringLiteral("Left"), u.Left);
    n.Append(QStringLiteral("Top"), u.Top);
    n.Append(QStringLiteral("Width"), u.Width);
    n.Append(QStringLiteral("Height"), u.Height);
    ZapiszBool(n, "cbUstNewest", u.UstNewest);
    ZapiszBool(n, "cbStayOnTop", u.StayOnTop);
    ZapiszBool(n, "cbFiltr", u.Filtr);
    const TUstawieniaFiltra& f = u.Filtry;
    ZapiszBool(n, "cbFiltrTx", f.Tx);
    ZapiszBool(n, "cbFiltrTxWymAkc", f.TxWymAkc);
    ZapiszBool(n, "cbFiltrTxAdres", f.TxAdres.Wlaczony);
    ZapiszBool(n, "cbFiltrTxKmd", f.TxKmd.Wlaczony);
    ZapiszBool(n, "cbFiltrTxIleD", f.TxIleD.Wlaczony);
    ZapiszBool(n, "cbFiltrTxD", f.TxD.Wlaczony);
    ZapiszTekst(n, "eFiltrTxAdres", f.TxAdres.Maska);
    ZapiszTekst(n, "eFiltrTxKmd", f.TxKmd.Maska);
    ZapiszTekst(n, "eFiltrTxIleD", f.TxIleD.Maska);
    ZapiszTekst(n, "eFiltrTxD", f.TxD.Maska);
    ZapiszBool(n, "cbFiltrRx", f.Rx);
    ZapiszBool(n, "cbFiltrRxEvent", f.RxEvent.Wlaczony);
    ZapiszBool(n, "cbFiltrRxAdres", f.RxAdres.Wlaczony);
    ZapiszBool(n, "cbFiltrRxKmd", f.RxKmd.Wlaczony);
    ZapiszBool(n, "cbFiltrRxIleD", f.RxIleD.Wlaczony);
    ZapiszBool(n, "cbFiltrRxD", f.RxD.Wlaczony);
    ZapiszTekst(n, "eFiltrRxEv", f.RxEvent.Maska);
    ZapiszTekst(n, "eFiltrRxAdres", f.RxAdres.Maska);
    ZapiszTekst(n, "eFiltrRxKmd", f.RxKmd.Maska);
    ZapiszTekst(n, "eFiltrRxIleD", f.RxIleD.Maska);
    ZapiszTekst(n, "eFiltrRxD", f.RxD.Maska);
    ZapiszBool(n, "cbMarkeryDef", u.MarkeryDef);
    xml::TqvXMLNode& m = *n.Append(QStringLiteral("MarkeryDef"));
    for (int i = 0; i < 4; ++i)
        m.Append(QStringLiteral("m%1").arg(i + 1), u.Markery[size_t(i)]);
    ZapiszBool(n, "cbOznaczReset", u.OznaczReset);
    ZapiszBool(n, "cbOznaczError", u.OznaczError);
    return doc.SaveToString();
}

void CzytajUstawieniaMonitora(const QString& Tekst, TUstawieniaMonitora& u)
{
    xml::TqvXML doc(true);
    const xml::TqvXMLNode* n = nullptr;
    if (!Tekst.isEmpty() && doc.LoadFromString(Tekst))
        n = doc.MainNode().NodeByName(QStringLiteral("DebugForm"));
    TUstawieniaFiltra& f = u.Filtry;
    if (n) {
        CzytajInt(*n, "Left", u.Left);
        CzytajInt(*n, "Top", u.Top);
        CzytajInt(*n, "Width", u.Width);
        CzytajInt(*n, "Height", u.Height);
        CzytajBool(*n, "cbUstNewest", u.UstNewest);
        CzytajBool(*n, "cbStayOnTop", u.StayOnTop);
        CzytajBool(*n, "cbFiltr", u.Filtr);
        CzytajBool(*n, "cbFiltrTx", f.Tx);
        CzytajBool(*n, "cbFiltrTxWymAkc", f.TxWymAkc);
        CzytajBool(*n, "cbFiltrTxAdres", f.TxAdres.Wlaczony);
        CzytajBool(*n, "cbFiltrTxKmd", f.TxKmd.Wlaczony);
        CzytajBool(*n, "cbFiltrTxIleD", f.TxIleD.Wlaczony);
        CzytajBool(*n, "cbFiltrTxD", f.TxD.Wlaczony);
        CzytajBool(*n, "cbFiltrRx", f.Rx);
        CzytajBool(*n, "cbFiltrRxEvent", f.RxEvent.Wlaczony);
        CzytajBool(*n, "cbFiltrRxAdres", f.RxAdres.Wlaczony);
        CzytajBool(*n, "cbFiltrRxKmd", f.RxKmd.Wlaczony);
        CzytajBool(*n, "cbFiltrRxIleD", f.RxIleD.Wlaczony);
        CzytajBool(*n, "cbFiltrRxD", f.RxD.Wlaczony);
        CzytajBool(*n, "cbMarkeryDef", u.MarkeryDef);
        CzytajBool(*n, "cbOznaczReset", u.OznaczReset);
        CzytajBool(*n, "cbOznaczError", u.OznaczError);
    }
    CzytajTekst(n, "eFiltrTxAdres", f.TxAdres.Maska);
    CzytajTekst(n, "eFiltrTxKmd", f.TxKmd.Maska);
    CzytajTekst(n, "eFiltrTxIleD", f.TxIleD.Maska);
    CzytajTekst(n, "eFiltrTxD", f.TxD.Maska);
    CzytajTekst(n, "eFiltrRxEv", f.RxEvent.Maska);
    CzytajTekst(n, "eFiltrRxAdres", f.RxAdres.Maska);
    CzytajTekst(n, "eFiltrRxKmd", f.RxKmd.Maska);
    CzytajTekst(n, "eFiltrRxIleD", f.RxIleD.Maska);
    CzytajTekst(n, "eFiltrRxD", f.RxD.Maska);
    const xml::TqvXMLNode* m = n ? n->NodeByName(QStringLiteral("MarkeryDef")) : nullptr;
    for (int i = 0; i < 4; ++i)
        CzytajTekst(m, QStringLiteral("m%1").arg(i + 1).toLatin1().constData(), u.Markery[size_t(i)]);
}

} // namespace klv05::monitor
