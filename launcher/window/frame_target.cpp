/*
 * Keeps the window's picture in a framebuffer of its own and draws each frame into it, over only
 * the damaged pixels where the record allows. fit says whether the target exists and still holds
 * the last picture; draw_frame then compares with the DrawRecord, draws, and present blits the
 * repainted box into the shown framebuffer.
 */
#include "launcher/window/frame_target.hpp"

#include <optional>

#define GL_GLEXT_PROTOTYPES
#include <GL/gl.h>
#include <GL/glext.h>

#include "launcher/window/gui_session.hpp"

namespace mb {

FrameTarget::~FrameTarget() { release(); }

bool FrameTarget::fit(int width, int height, int samples) {
    const bool same = width == width_ && height == height_ && samples == asked_samples_;
    // Same size and samples: the existing target is kept, and after a refusal no new attempt is
    // made.
    if (same && (framebuffer_ || refused_)) return framebuffer_ != 0;
    release();
    width_ = width;
    height_ = height;
    asked_samples_ = samples;
    refused_ = false;
    // A target made anew holds no picture yet, so even success returns false.
    if (make(samples)) return false;
    release();
    // A refused sample count falls back to a single-sampled target.
    if (samples > 0 && make(0)) return false;
    release();
    refused_ = true;
    return false;
}

void FrameTarget::bind() const { glBindFramebuffer(GL_FRAMEBUFFER, framebuffer_); }

void FrameTarget::present(unsigned destination, const PixelBox& box) const {
    // GL counts rows from the bottom: at height 600, a box of rows 100 to 150 is blitted from 450
    // to 500.
    const int bottom = height_ - box.y1, top = height_ - box.y0;
    glBindFramebuffer(GL_READ_FRAMEBUFFER, framebuffer_);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, destination);
    glBlitFramebuffer(box.x0, bottom, box.x1, top, box.x0, bottom, box.x1, top, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    // Leaves the destination bound, so later drawing goes to the shown framebuffer.
    glBindFramebuffer(GL_FRAMEBUFFER, destination);
}

bool FrameTarget::make(int samples) {
    glGenRenderbuffers(1, &colour_);
    glBindRenderbuffer(GL_RENDERBUFFER, colour_);
    if (samples > 0)
        glRenderbufferStorageMultisample(GL_RENDERBUFFER, samples, GL_RGBA8, width_, height_);
    else
        glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, width_, height_);
    glGenFramebuffers(1, &framebuffer_);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, colour_);
    const bool complete = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glGetError();  // a refused sample count is answered by the fallback
    return complete;
}

void FrameTarget::release() {
    if (framebuffer_) glDeleteFramebuffers(1, &framebuffer_);
    if (colour_) glDeleteRenderbuffers(1, &colour_);
    framebuffer_ = colour_ = 0;
}

DrawnFrame draw_frame(ImGuiSession& imgui, FrameTarget& target, DrawRecord& record, ImDrawData& data, int width,
                      int height, int samples, unsigned shown, bool shown_kept) {
    // Without the last picture in the target, the record is forgotten, so compare returns
    // Everything.
    if (!target.fit(width, height, samples)) record.forget();
    const PixelBox whole{0, 0, width, height};
    if (!target.ready()) {
        glBindFramebuffer(GL_FRAMEBUFFER, shown);
        imgui.draw(data, width, height, std::nullopt);
        return {Damage{}, whole, false};
    }
    const Damage damage = record.compare(data);
    // Nothing changed: nothing is drawn or copied.
    if (damage.kind == Damage::Kind::Nothing) return {damage, {}, true};
    record.keep(data);
    target.bind();
    const bool area = damage.kind == Damage::Kind::Area;
    const PixelBox box = area ? pixel_box(data, damage.area) : whole;
    imgui.draw(data, width, height, area ? std::optional(box) : std::nullopt);
    if (!box.empty()) target.present(shown, shown_kept ? box : whole);
    return {damage, box, true};
}

}  // namespace mb
