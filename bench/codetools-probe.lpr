{ Asks the Lazarus IDE's find-declaration engine (CodeTools) where names are
  declared: reads lines "file<TAB>line<TAB>column" (1-based) on standard
  input and writes each back followed by "<TAB>file<TAB>line<TAB>column" of
  the declaration, or "<TAB>-<TAB>why" when CodeTools finds none. A
  developer's instrument for bench/links-vs-codetools, built from the
  CodeTools sources of Debian's lazarus-src-2.2; the environment names the
  trees (CT_FPCSRC, CT_LAZSRC, CT_PROJECT) and their unit and include paths
  (CT_UNITPATH, CT_INCPATH). }
program CodeToolsProbe;
{$mode objfpc}{$H+}
uses
  SysUtils, Classes, CodeCache, CodeToolManager, CodeToolsConfig, LazFileUtils, DefineTemplates;
var
  Options: TCodeToolsOptions;
  Code, NewCode: TCodeBuffer;
  NewX, NewY, NewTopLine, BlockTop, BlockBottom: Integer;
  FileName, LastFile: String;
  X, Y: Integer;
  Line: String;
  Parts: TStringList;
begin
  Options := TCodeToolsOptions.Create;
  Options.InitWithEnvironmentVariables;
  Options.FPCSrcDir := GetEnvironmentVariable('CT_FPCSRC');
  Options.LazarusSrcDir := GetEnvironmentVariable('CT_LAZSRC');
  Options.ProjectDir := GetEnvironmentVariable('CT_PROJECT');
  Options.LCLWidgetType := 'gtk2';
  Options.TargetOS := 'linux';
  Options.TargetProcessor := 'x86_64';
  if Options.FPCPath = '' then Options.FPCPath := '/usr/bin/fpc';
  CodeToolBoss.Init(Options);
  // The unit and include paths of the tree, as a project of it would set them.
  CodeToolBoss.DefineTree.Add(TDefineTemplate.Create('ProbeUnitPath', '', UnitPathMacroName,
    GetEnvironmentVariable('CT_UNITPATH') + ';$(' + UnitPathMacroName + ')', da_DefineRecurse));
  CodeToolBoss.DefineTree.Add(TDefineTemplate.Create('ProbeIncPath', '', IncludePathMacroName,
    GetEnvironmentVariable('CT_INCPATH') + ';$(' + IncludePathMacroName + ')', da_DefineRecurse));
  Parts := TStringList.Create;
  Parts.Delimiter := #9;
  Parts.StrictDelimiter := True;
  LastFile := '';
  Code := nil;
  while not EOF(Input) do begin
    ReadLn(Line);
    Parts.DelimitedText := Line;
    if Parts.Count < 3 then Continue;
    FileName := Parts[0];
    Y := StrToInt(Parts[1]);
    X := StrToInt(Parts[2]);
    if FileName <> LastFile then begin
      Code := CodeToolBoss.LoadFile(FileName, False, False);
      LastFile := FileName;
    end;
    if Code = nil then begin
      WriteLn(Line, #9'?'#9'load');
      Continue;
    end;
    try
      if CodeToolBoss.FindDeclaration(Code, X, Y, NewCode, NewX, NewY, NewTopLine, BlockTop, BlockBottom) then
        WriteLn(Line, #9, NewCode.Filename, #9, NewY, #9, NewX)
      else
        WriteLn(Line, #9'-'#9, StringReplace(CodeToolBoss.ErrorMessage, #9, ' ', [rfReplaceAll]));
    except
      on E: Exception do WriteLn(Line, #9'!'#9, E.Message);
    end;
    Flush(Output);
  end;
end.
