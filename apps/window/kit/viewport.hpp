// What the frame code asks of the main window. The GLFW loop carries it out
// on the main thread; tests put a recording fake in its place.
#pragma once

namespace vantorel {

enum class WindowCommand {
    show,    // map, restore and focus the window
    hide,    // unmap it (the program keeps running)
    toggle,  // hide when mapped, else show; decided when it runs
    quit,    // end the program
};

class Viewport {
public:
    virtual ~Viewport() = default;
    // Any thread: queues the command for the main loop and wakes it.
    virtual void post(WindowCommand command) = 0;
    // Any thread: asks for a frame as soon as the loop can draw one.
    virtual void request_frame() = 0;
    // GUI thread, within a frame: whether the user asked to close the window
    // since the last frame, and taking that request back.
    virtual bool close_requested() const = 0;
    virtual void cancel_close() = 0;
};

}  // namespace vantorel
