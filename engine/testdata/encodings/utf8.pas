unit Greetings;
{ Author: Dragan Vučenović, Beograd }
interface
const
  Hello = 'Здравствуй, мир';
implementation
end.
