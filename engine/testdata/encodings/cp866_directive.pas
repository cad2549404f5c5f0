{$codepage cp866}
program Privet;
{ Вывод приветствия }
begin
  WriteLn('Привет, мир!');
end.
