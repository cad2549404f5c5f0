program Z;
begin
end.
ÿş garbage after the end
