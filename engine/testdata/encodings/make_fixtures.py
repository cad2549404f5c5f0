#!/usr/bin/env python3
"""Writes the encoding fixtures of decode_test.cpp into this folder.

Each is a few lines of Pascal with non-ASCII text in a comment and a string,
stored in the encoding its name says. Run it again after changing a text here;
the expected lines live in the test, written out by hand.
"""
import os

HERE = os.path.dirname(os.path.abspath(__file__))


def write(name, data):
    with open(os.path.join(HERE, name), "wb") as f:
        f.write(data)


def crlf(text):
    return text.replace("\n", "\r\n")


SERBIAN = """unit Greetings;
{ Author: Dragan Vučenović, Beograd }
interface
const
  Hello = 'Здравствуй, мир';
implementation
end.
"""

RUSSIAN = """{$codepage cp866}
program Privet;
{ Вывод приветствия }
begin
  WriteLn('Привет, мир!');
end.
"""

RUSSIAN_PAREN = """(*$CODEPAGE  CP1251 *)
program Privet;
{ Вывод приветствия }
begin
  WriteLn('Привет, мир!');
end.
"""

FRENCH = """unit Prix;
{ Prix en € pour le café }
interface
const
  Devise = '€'; Boisson = 'café';
implementation
end.
"""

BOXES = """program Boxes;
{ ┌─┐ │ │ └─┘ }
begin
  Write('╔═╗');
end.
"""

# Valid UTF-8 but for one stray cp1252 é: the whole file is cp1252.
MIXED = "{ Vučenović }\n".encode("utf-8") + b"const S = 'caf\xE9';\n"

write("utf8.pas", SERBIAN.encode("utf-8"))
write("utf8_bom.pas", b"\xEF\xBB\xBF" + crlf(SERBIAN).encode("utf-8"))
write("utf16le_bom.pas", b"\xFF\xFE" + crlf(SERBIAN).encode("utf-16-le"))
write("utf16be_bom.pas", b"\xFE\xFF" + crlf(SERBIAN).encode("utf-16-be"))
write("utf16le_nomark.pas", crlf(SERBIAN).encode("utf-16-le"))
write("cp866_directive.pas", crlf(RUSSIAN).encode("cp866"))
write("cp1251_directive.pas", RUSSIAN_PAREN.encode("cp1251"))
write("cp1252.pas", crlf(FRENCH).encode("cp1252"))
write("cp437.pas", crlf(BOXES).encode("cp437"))
write("invalid_utf8.pas", MIXED)
write("bom_invalid.pas", b"\xEF\xBB\xBF{ caf\xE9 }\r\nconst S = '\xE2\x82';\r\n")
write("ctrlz.pas", b"program Z;\r\nbegin\r\nend.\r\n\x1A\xFF\xFE garbage after the end\r\n")
write("binary.bin", b"MZ\x90\x00\x03\x00\x00\x00\x04\x00\x00\x00\xFF\xFF\x00\x00program\r\n")
