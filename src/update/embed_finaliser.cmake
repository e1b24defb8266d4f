# Writes a source file that carries the finaliser's executable (IN) into OUT. The bytes go
# in through the assembler's .incbin; the digest in the text makes the source change, and
# so be compiled again (also past a compiler cache), whenever the executable changes.
file(SHA256 "${IN}" digest)
file(WRITE "${OUT}.tmp" "// Generated from ${IN}; do not edit.
#include \"update/finaliser_exe.h\"

__asm__(\".section .rodata.klv05_finaliser_exe,\\\"a\\\",@progbits\\n\"
        \".balign 16\\n\"
        \".globl klv05_finaliser_exe_begin\\n\"
        \"klv05_finaliser_exe_begin:\\n\"
        \".incbin \\\"${IN}\\\"\\n\"
        \".globl klv05_finaliser_exe_end\\n\"
        \"klv05_finaliser_exe_end:\\n\"
        \".previous\\n\");

extern \"C\" const char klv05_finaliser_exe_begin[];
extern \"C\" const char klv05_finaliser_exe_end[];

namespace klv05::update {

QByteArrayView FinaliserExe()
{
    return QByteArrayView(klv05_finaliser_exe_begin, klv05_finaliser_exe_end - klv05_finaliser_exe_begin);
}

QString FinaliserExeDigest()
{
    return QStringLiteral(\"${digest}\");
}

} // namespace klv05::update
")
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.tmp")
