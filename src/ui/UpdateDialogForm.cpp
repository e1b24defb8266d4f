/*
 * Shows the progress of an update as typed log lines and passes button presses to callbacks that
 * the owner sets. A line travels as one encoded string: log() encodes type and text into the list
 * item, the three log_ methods below rewrite that string in place, and the delegate and Linie()
 * decode it again. The line height is one integer shared by form and delegate, set again whenever
 * QVDS reports loaded settings or a new scale. Which buttons are enabled, set through UstawBtn,
 * also decides whether Escape has an effect.
 */
#include "ui/UpdateDialogForm.h"

#include "storage/QVDataStorageXML.h"
#include "ui/message_boxes.h"
#include "ui/window_font.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QListWidget>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

namespace klv05::ui {

namespace {

// Draws a log line by its type: the background filled, the text 2 pixels from the left or
// centred, in the middle of the line's height, clipped to it.
class UpdateLogDelegate : public QStyledItemDelegate
{
public:
    // The height is taken as a reference to the form's own field, so a value set later by
    // SetLineHeight reaches sizeHint without a new delegate. Passing a temporary here would leave
    // the reference dangling.
    UpdateLogDelegate(const int& itemHeight, QObject* parent)
        : QStyledItemDelegate(parent), FItemHeight(itemHeight)
    {
    }

    // option.state is not consulted, so the current line looks like the others; the row that log()
    // selects stands out by its type's style alone.
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        const TLogLinia linia = DecodeLine(index.data(Qt::DisplayRole).toString());
        const TLogStyl styl = StylLinii(linia.Typ);
        const QWidget* list = option.widget;
        const QPalette pal = list ? list->palette() : option.palette;
        // The view hands the same painter to the next item, so the clip, font and pen set below
        // have to be undone by restore().
        painter->save();
        painter->setClipRect(option.rect);
        // An invalid colour in the style means "no colour of its own": background and text then
        // fall back to the palette's Base and Text.
        painter->fillRect(option.rect, styl.Tlo.isValid() ? styl.Tlo : pal.color(QPalette::Base));
        QFont f = list ? list->font() : option.font;
        f.setBold(styl.Pogrubiony);
        painter->setFont(f);
        painter->setPen(styl.Tekst.isValid() ? styl.Tekst : pal.color(QPalette::Text));
        const QRect r = option.rect.adjusted(styl.Wysrodkowany ? 0 : 2, 0, 0, 0);
        painter->drawText(r, (styl.Wysrodkowany ? Qt::AlignHCenter : Qt::AlignLeft) | Qt::AlignVCenter | Qt::TextSingleLine,
                          linia.Tekst);
        painter->restore();
    }

    // The width is what the base class measures, the height is the shared value, whatever the font
    // needs.
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        return {QStyledItemDelegate::sizeHint(option, index).width(), FItemHeight};
    }

private:
    const int& FItemHeight;
};

} // namespace

// CustomizeWindowHint switches off the default title bar buttons, so with WindowTitleHint alone
// the window has a caption but asks for no close button.
TUpdateDialogForm::TUpdateDialogForm(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowStaysOnTopHint)
{
    setObjectName(QStringLiteral("UpdateDialogForm"));
    setWindowTitle(QStringLiteral("Aktualizacja programu"));
    setFont(WindowFont());

    lb = new QListWidget(this);
    lb->setObjectName(QStringLiteral("lb"));
    lb->setFont(FixedPitchFont());
    // With uniform sizes the view measures one item and uses that for the rest, which holds here
    // because the delegate gives every line the same height.
    lb->setUniformItemSizes(true);
    lb->setSelectionMode(QAbstractItemView::SingleSelection);
    lb->setItemDelegate(new UpdateLogDelegate(FItemHeight, lb));

    gPostep = new QProgressBar(this);
    gPostep->setObjectName(QStringLiteral("gPostep"));
    gPostep->setTextVisible(false);
    gPostep->setFixedHeight(5);
    QPalette p = gPostep->palette();
    p.setColor(QPalette::Highlight, QColor(0, 0, 255));
    gPostep->setPalette(p);

    bbAktualizuj = new QPushButton(QStringLiteral("Aktualizuj"), this);
    bbAktualizuj->setObjectName(QStringLiteral("bbAktualizuj"));
    QFont bold = WindowFont();
    bold.setBold(true);
    bbAktualizuj->setFont(bold);
    bbCofnij = new QPushButton(QStringLiteral("Cofnij ostatnią aktualizację"), this);
    bbCofnij->setObjectName(QStringLiteral("bbCofnij"));
    bbAnuluj = new QPushButton(QStringLiteral("Przerwij"), this);
    bbAnuluj->setObjectName(QStringLiteral("bbAnuluj"));
    // Push buttons in a QDialog are auto-default, so Enter could press one of them; with this off,
    // Enter does not start or interrupt an update.
    for (QPushButton* b : {bbAktualizuj, bbCofnij, bbAnuluj})
        b->setAutoDefault(false);

    auto* v = new QVBoxLayout(this);
    v->setContentsMargins(8, 8, 8, 8);
    v->setSpacing(6);
    v->addWidget(lb, 1);
    v->addWidget(gPostep);
    v->addWidget(bbAktualizuj);
    auto* row = new QHBoxLayout;
    row->addWidget(bbCofnij, 1);
    row->addWidget(bbAnuluj, 1);
    v->addLayout(row);
    resize(520, 308);

    // The callback is looked up at the moment of the click, so it may be assigned after
    // construction. An empty std::function would throw when called, hence the test.
    connect(bbAktualizuj, &QPushButton::clicked, this, [this] {
        if (OnAktualizuj)
            OnAktualizuj(this);
    });
    connect(bbAnuluj, &QPushButton::clicked, this, [this] {
        if (OnAnuluj)
            OnAnuluj(this);
    });
    connect(bbCofnij, &QPushButton::clicked, this, &TUpdateDialogForm::CofnijClick);

    QVDS = new storage::TQVDataStorageXml(this);
    QVDS->setObjectName(QStringLiteral("QVDS"));
    QVDS->SetZachowajPozFormy(true);
    QVDS->SetZachowajSizeFormy(true);
    QVDS->SetZachowajSkaleFormy(true);
    // Both hooks lead to SetLineHeight, because the scale can change through restored settings as
    // well as while the window is in use.
    QVDS->AfterCzytajWsz = [this](QObject*) { SetLineHeight(); };
    QVDS->AfterZmianaSkali = [this](QObject*) { SetLineHeight(); };

    // The form starts with its buttons disabled, so Escape does nothing either until the owner
    // calls UstawBtn.
    UstawBtn(false, false, false);
    gPostep->setValue(0);
}

TUpdateDialogForm::~TUpdateDialogForm() = default;

void TUpdateDialogForm::SetLineHeight()
{
    // Each call scales from the fixed 16, the field's starting value, and not from the current
    // height, so rounding does not add up over several scale changes.
    FItemHeight = QVDS->SkalaFormy_Skaluj(16, false);
    // The list keeps the sizes it measured before; a new layout makes it ask sizeHint again.
    lb->doItemsLayout();
}

void TUpdateDialogForm::log(const QString& s, int Typ)
{
    lb->addItem(EncodeLine({Typ, s}));
    // Making the new line current lets the list scroll to it, so the latest entry stays in view.
    lb->setCurrentRow(lb->count() - 1);
}

void TUpdateDialogForm::log_DodajOKDoLast()
{
    // In an empty log item(-1) would be null, so there is nothing to mark and the call has no
    // effect.
    if (lb->count() == 0)
        return;
    QListWidgetItem* last = lb->item(lb->count() - 1);
    // The text handed over is the encoded line, type included, so the result has to be an encoded
    // line too, or paint and Linie() could not decode it.
    last->setText(ZDodanymOK(last->text()));
}

void TUpdateDialogForm::log_UsunOK_DodajErr()
{
    if (lb->count() == 0)
        return;
    QListWidgetItem* last = lb->item(lb->count() - 1);
    last->setText(WithErrorInsteadOfOK(last->text()));
}

void TUpdateDialogForm::log_MarkError()
{
    if (lb->count() == 0)
        return;
    QListWidgetItem* last = lb->item(lb->count() - 1);
    last->setText(WithError(last->text()));
}

// The order of the arguments differs from the order on screen: UstawBtn(false, true, false)
// enables just bbAnuluj, the state in which Escape works as well.
void TUpdateDialogForm::UstawBtn(bool bAktualizuj, bool bAnuluj, bool bCofnij)
{
    bbAktualizuj->setEnabled(bAktualizuj);
    bbAnuluj->setEnabled(bAnuluj);
    bbCofnij->setEnabled(bCofnij);
}

void TUpdateDialogForm::UstawBtnAktText(const QString& Tekst)
{
    bbAktualizuj->setText(Tekst);
}

std::vector<TLogLinia> TUpdateDialogForm::Linie() const
{
    std::vector<TLogLinia> linie;
    for (int i = 0; i < lb->count(); ++i)
        linie.push_back(DecodeLine(lb->item(i)->text()));
    return linie;
}

void TUpdateDialogForm::CofnijClick()
{
    // The question must not hide behind the window that stays on top.
    SetOnTop(false);
    const bool tak = AskConfirmation(this, QStringLiteral("Czy chcesz cofnąć zmiany wywołane ostatnią aktualizacją?"));
    // Restored before the callback runs and for either answer, so OnCofnij already finds the
    // window on top again.
    SetOnTop(true);
    if (tak && OnCofnij)
        OnCofnij(this);
}

// Changing a window flag makes Qt hide the window and set it up anew. Visibility and position are
// therefore read first and put back afterwards; a window that was hidden stays hidden. The early
// return spares a needless flicker when the flag already has the wanted value.
void TUpdateDialogForm::SetOnTop(bool naWierzchu)
{
    if (bool(windowFlags() & Qt::WindowStaysOnTopHint) == naWierzchu)
        return;
    const bool visibility = isVisible();
    const QPoint place = pos();
    setWindowFlag(Qt::WindowStaysOnTopHint, naWierzchu);
    if (visibility) {
        move(place);
        show();
    }
}

// QDialog::reject is deliberately not called, as it would hide the window. The press goes through
// click(), so Escape takes the same path as the mouse and ends in OnAnuluj; the owner decides when
// the window goes away.
void TUpdateDialogForm::reject()
{
    if (bbAnuluj->isEnabled())
        bbAnuluj->click();
}

void TUpdateDialogForm::closeEvent(QCloseEvent* event)
{
    // An ignored event keeps the window open, and close() called from code returns false as well.
    // To take the window down the owner has to hide or destroy it.
    event->ignore();
}

} // namespace klv05::ui
