#pragma once

#include "ui/core/KestroGlobal.h"

#include <QMetaType>
#include <QSlider>

class QxtSpanSliderPrivate;

// A slider with two handles selecting the range [lowerValue, upperValue]
// inside [minimum, maximum]. The base slider's own value is not used; the
// widget keeps its two values and the two handle positions (which differ
// from the values while a handle is dragged without tracking), paints
// itself and handles the mouse and keys. The handles' roles are not fixed:
// in FreeMovement a handle that passes the other takes over its role, so
// lowerValue() is always the smaller value.
//
// With the gradient option a horizontal slider paints its span as a colour
// scale, red at the left end through yellow, green and cyan to blue.
class KESTRO_EXPORT QxtSpanSlider : public QSlider
{
    Q_OBJECT
    Q_PROPERTY(int lowerValue READ lowerValue WRITE setLowerValue NOTIFY lowerValueChanged)
    Q_PROPERTY(int upperValue READ upperValue WRITE setUpperValue NOTIFY upperValueChanged)
    Q_PROPERTY(int lowerPosition READ lowerPosition WRITE setLowerPosition NOTIFY lowerPositionChanged)
    Q_PROPERTY(int upperPosition READ upperPosition WRITE setUpperPosition NOTIFY upperPositionChanged)
    Q_PROPERTY(HandleMovementMode handleMovementMode READ handleMovementMode WRITE setHandleMovementMode)

public:
    enum HandleMovementMode
    {
        // The handles may pass each other and then exchange roles.
        FreeMovement = 0,
        // A handle stops at the other handle's value.
        NoCrossing = 1,
        // A handle stops one value short of the other.
        NoOverlapping = 2
    };
    Q_ENUM(HandleMovementMode)

    enum SpanHandle
    {
        NoHandle = 0,
        LowerHandle = 1,
        UpperHandle = 2
    };

    // Vertical, as the base slider.
    explicit QxtSpanSlider(QWidget* aParent = nullptr, bool aGradient = false);
    QxtSpanSlider(Qt::Orientation aOrientation, bool aGradient, QWidget* aParent = nullptr);
    ~QxtSpanSlider() override;

    QxtSpanSlider(const QxtSpanSlider&) = delete;
    QxtSpanSlider& operator=(const QxtSpanSlider&) = delete;

    HandleMovementMode handleMovementMode() const;
    void setHandleMovementMode(HandleMovementMode aMode);

    int lowerValue() const;
    int upperValue() const;
    int lowerPosition() const;
    int upperPosition() const;

public slots:
    void setLowerValue(int lower);
    void setUpperValue(int upper);
    void setSpan(int lower, int upper);
    void setLowerPosition(int lower);
    void setUpperPosition(int upper);

signals:
    void spanChanged(int lower, int upper);
    void lowerValueChanged(int lower);
    void upperValueChanged(int upper);
    void lowerPositionChanged(int lower);
    void upperPositionChanged(int upper);
    void sliderPressed(SpanHandle handle);

protected:
    void keyPressEvent(QKeyEvent* aEvent) override;
    void mouseMoveEvent(QMouseEvent* aEvent) override;
    void mousePressEvent(QMouseEvent* aEvent) override;
    void mouseReleaseEvent(QMouseEvent* aEvent) override;
    void paintEvent(QPaintEvent* aEvent) override;

private:
    friend class QxtSpanSliderPrivate;

    void Connect();

    QxtSpanSliderPrivate* d = nullptr;
};

Q_DECLARE_METATYPE(QxtSpanSlider::SpanHandle)
