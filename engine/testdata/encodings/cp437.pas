program Boxes;
{ зд© Ё Ё юды }
begin
  Write('им╩');
end.
