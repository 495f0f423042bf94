#pragma once

#include <QString>

class QLabel;
class QLineEdit;

// What the subsystems need of a text box: its text, read and written. The window plugs its
// QLineEdits in through LineEditTextBox; tests may plug in the same.
class TextBox
{
public:
    virtual ~TextBox() = default;
    virtual QString text() const = 0;
    virtual void setText(const QString &text) = 0;
};

// What the subsystems need of a label: a caption to show.
class Label
{
public:
    virtual ~Label() = default;
    virtual QString caption() const = 0;
    virtual void setCaption(const QString &caption) = 0;
};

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

private:
    QLabel *label;
};
