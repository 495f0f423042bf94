#pragma once

#include "controls/textbox.h"

class QLabel;
class QLineEdit;

// The window's widgets as the subsystems' text boxes and labels.
class LineEditTextBox final : public TextBox
{
public:
    explicit LineEditTextBox(QLineEdit *edit)
        : edit(edit)
    { }
    QString text() const override;
    void setText(const QString &text) override;

private:
    QLineEdit *edit;
};

class WidgetLabel final : public Label
{
public:
    explicit WidgetLabel(QLabel *label)
        : label(label)
    { }
    QString caption() const override;
    void setCaption(const QString &caption) override;
    // The tooltip and the accessible description.
    QString description() const override;
    void setDescription(const QString &description) override;

private:
    QLabel *label;
};
