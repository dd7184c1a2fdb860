#pragma once

#include "ui/core/KestroGlobal.h"

#include <QOpenGLWidget>
#include <QSurfaceFormat>

#include <memory>

class vtkGenericOpenGLRenderWindow;
class vtkGenericRenderWindowInteractor;

// A Qt widget that shows a VTK render window. The render window
// (vtkGenericOpenGLRenderWindow) draws with the widget's own OpenGL context
// (3.2 core profile, set on the widget only, so other widgets of the process
// keep theirs) and copies each frame into the widget's framebuffer, whether
// it renders from paintGL or from a direct Render() call elsewhere. Its size
// follows the widget in device pixels. When the widget's context goes (a
// dock that floats or docks again changes the top-level window) VTK's
// graphics resources are released and set up again in the next context.
//
// Qt's mouse, wheel, enter, leave and key events reach the interactor in
// device pixels with VTK's bottom-left origin; the interactor's timers run
// as QTimers in the GUI thread.
class KESTRO_EXPORT KsVtkRenderWidget : public QOpenGLWidget
{
    Q_OBJECT

public:
    explicit KsVtkRenderWidget(QWidget* aParent = nullptr);
    ~KsVtkRenderWidget() override;

    KsVtkRenderWidget(const KsVtkRenderWidget&) = delete;
    KsVtkRenderWidget& operator=(const KsVtkRenderWidget&) = delete;

    vtkGenericOpenGLRenderWindow* RenderWindow() const;
    vtkGenericRenderWindowInteractor* Interactor() const;

    // The widget's surface format: OpenGL 3.2 core profile, depth 24,
    // stencil 8.
    static QSurfaceFormat SurfaceFormat();

    // Times VTK's graphics were set up in a new context (once per context).
    int ContextInitializations() const;

protected:
    void initializeGL() override;
    void resizeGL(int aWidth, int aHeight) override;
    void paintGL() override;

    void mousePressEvent(QMouseEvent* aEvent) override;
    void mouseReleaseEvent(QMouseEvent* aEvent) override;
    void mouseDoubleClickEvent(QMouseEvent* aEvent) override;
    void mouseMoveEvent(QMouseEvent* aEvent) override;
    void wheelEvent(QWheelEvent* aEvent) override;
    void enterEvent(QEnterEvent* aEvent) override;
    void leaveEvent(QEvent* aEvent) override;
    void keyPressEvent(QKeyEvent* aEvent) override;
    void keyReleaseEvent(QKeyEvent* aEvent) override;

private:
    struct Private;

    void ReleaseGraphics();
    void UpdateSize();
    void SetMouseEventInformation(const QPointF& aPosition, Qt::KeyboardModifiers aModifiers, bool aDoubleClick);
    // Hands a button press (or release) to the interactor, the event's
    // position and modifiers first.
    void ForwardButton(QMouseEvent* aEvent, bool aPress, bool aDoubleClick);

    std::unique_ptr<Private> d;
};
