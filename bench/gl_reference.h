// The direct OpenGL loop the renderer benchmarks measure against: one
// program that draws pre-transformed, coloured, textured vertices (pixel
// positions, depth 0..1) and a texture of given pixels.
#pragma once

#include <GL/gl.h>
#include <GL/glext.h>

namespace glref {

inline GLuint MakeTexture(const void* bgraPixels, int width, int height, GLint filter) {
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_BGRA, GL_UNSIGNED_BYTE, bgraPixels);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
    return texture;
}

// Attributes: 0 position, 2 colour, 4 texture coordinates; uniforms
// u_screen (pixels) and u_tex.
inline GLuint MakeProgram() {
    const char* vs =
        "#version 130\nin vec4 a_pos; in vec4 a_color; in vec2 a_tex; uniform vec2 u_screen;\n"
        "out vec4 v_color; out vec2 v_tex;\n"
        "void main() { v_color = a_color; v_tex = a_tex;\n"
        "  gl_Position = vec4((a_pos.xy + 0.5) / u_screen * 2.0 - 1.0, a_pos.z * 2.0 - 1.0, 1.0); }\n";
    const char* fs =
        "#version 130\nin vec4 v_color; in vec2 v_tex; uniform sampler2D u_tex;\n"
        "void main() { gl_FragColor = texture2D(u_tex, v_tex) * v_color; }\n";
    const auto compile = [](GLenum kind, const char* text) {
        GLuint s = glCreateShader(kind);
        glShaderSource(s, 1, &text, nullptr);
        glCompileShader(s);
        return s;
    };
    GLuint program = glCreateProgram();
    glAttachShader(program, compile(GL_VERTEX_SHADER, vs));
    glAttachShader(program, compile(GL_FRAGMENT_SHADER, fs));
    glBindAttribLocation(program, 0, "a_pos");
    glBindAttribLocation(program, 2, "a_color");
    glBindAttribLocation(program, 4, "a_tex");
    glLinkProgram(program);
    return program;
}

}  // namespace glref
