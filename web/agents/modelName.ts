// The roster's model line. The table of known model ids belongs to the models
// area, which is not built yet; until then only its naming rules apply.

const capitalise = (part: string) => (part ? part[0].toUpperCase() + part.slice(1) : part);

export function getModelDisplayName(modelId: string): string {
  if (typeof modelId !== 'string') return '';
  if (modelId.startsWith('gpt-')) return modelId.toUpperCase();
  if (modelId.startsWith('claude-')) {
    const parts = modelId.split('-');
    const family = capitalise(parts[1] ?? '');
    return parts.length >= 4 ? `Claude ${family} ${parts[2]}.${parts[3]}` : `Claude ${family}`;
  }
  if (modelId.startsWith('gemini-')) return modelId.split('-').map(capitalise).join(' ');
  return modelId;
}
