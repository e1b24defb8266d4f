/*
 * Wraps the message boxes in one call per kind, each with its fixed caption and icon. Most go
 * through Show, which waits for the answer; ShowWarningLater returns at once and leaves its box
 * open.
 */
#include "ui/message_boxes.h"

#include <QApplication>
#include <QMessageBox>

namespace klv05::ui {
namespace {

QWidget* Owner(QWidget* parent)
{
    // The box belongs to the top-level window, not to the control passed in. Without a parent the
    // active window is used, and that may be null.
    return parent ? parent->window() : QApplication::activeWindow();
}

int Show(QWidget* parent, QMessageBox::Icon icon, const QString& caption, const QString& text,
         QMessageBox::StandardButtons buttons = QMessageBox::Ok)
{
    QMessageBox box(icon, caption, text, buttons, Owner(parent));
    return box.exec();
}

} // namespace

void ShowWarning(QWidget* parent, const QString& text)
{
    Show(parent, QMessageBox::Warning, QStringLiteral("Ostrzeżenie"), text);
}

void ShowInformation(QWidget* parent, const QString& text)
{
    Show(parent, QMessageBox::Information, QStringLiteral("Informacja"), text);
}

void ShowInformation(QWidget* parent, const QString& text, const QString& details)
{
    // Built here rather than through Show, because the details must be set before exec.
    QMessageBox box(QMessageBox::Information, QStringLiteral("Informacja"), text, QMessageBox::Ok, Owner(parent));
    box.setDetailedText(details);
    box.exec();
}

bool AskConfirmation(QWidget* parent, const QString& text)
{
    // Any result other than Yes counts as a refusal.
    return Show(parent, QMessageBox::Question, QStringLiteral("Potwierdzenie"), text,
                QMessageBox::Yes | QMessageBox::No)
           == QMessageBox::Yes;
}

void ShowError(QWidget* parent, const QString& text)
{
    Show(parent, QMessageBox::Critical, QStringLiteral("Błąd"), text);
}

void ShowWarningLater(QWidget* parent, const QString& text)
{
    // Allocated on the heap because the box outlives this call; WA_DeleteOnClose frees it when the
    // user closes it.
    auto* box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Ostrzeżenie"), text,
                                QMessageBox::Ok, Owner(parent));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

} // namespace klv05::ui
