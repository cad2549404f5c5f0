(*$CODEPAGE  CP1251 *)
program Privet;
{ Вывод приветствия }
begin
  WriteLn('Привет, мир!');
end.
