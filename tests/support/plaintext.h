#pragma once

#include "controls/textbox.h"

#include <QString>

#include <utility>

// A text box and a label that only hold their text, for driving a subsystem without a window.
class PlainTextBox final : public TextBox
{
public:
    explicit PlainTextBox(QString text = QString())
        : value(std::move(text))
    { }
    QString text() const override { return value; }
    void setText(const QString &text) override { value = text; }

private:
    QString value;
};

class PlainLabel final : public Label
{
public:
    explicit PlainLabel(QString caption = QString())
        : value(std::move(caption))
    { }
    QString caption() const override { return value; }
    void setCaption(const QString &caption) override { value = caption; }
    QString description() const override { return about; }
    void setDescription(const QString &description) override { about = description; }

private:
    QString value;
    QString about;
};
