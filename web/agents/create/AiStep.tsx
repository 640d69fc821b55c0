import { SelectDropdown } from '../../core/widgets';
import { modelOptions, providerOptions, type CatalogueView } from './catalogue';
import type { CreationForm } from './form';

export interface AiStepProps {
  form: CreationForm;
  catalogue: CatalogueView;
  onProviderChange: (provider: string) => void;
  onModelChange: (model: string) => void;
}

export function AiStep({ form, catalogue, onProviderChange, onModelChange }: AiStepProps) {
  return (
    <div className="flex flex-col gap-4">
      <div className="flex flex-col gap-2">
        <span className="text-sm font-medium text-text-secondary">AI Provider</span>
        <SelectDropdown value={form.aiProvider} onChange={onProviderChange} options={providerOptions(catalogue)} />
      </div>
      <div className="flex flex-col gap-2">
        <span className="text-sm font-medium text-text-secondary">AI Model</span>
        <SelectDropdown
          value={form.aiModel}
          onChange={onModelChange}
          options={modelOptions(catalogue, form.aiProvider)}
          expanded
          maxVisible={8}
        />
      </div>
    </div>
  );
}
