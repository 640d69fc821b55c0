import { useId } from 'react';
import { GlassInput } from '../../core/widgets';
import type { CreationForm, ErrorMap } from './form';

export interface StepProps {
  form: CreationForm;
  errors: ErrorMap;
  update: (patch: Partial<CreationForm>) => void;
}

export function BasicStep({ form, errors, update }: StepProps) {
  const promptId = useId();
  return (
    <div className="flex flex-col gap-4">
      <GlassInput
        label="Zorv Name *"
        placeholder="e.g., Athena, Hermes, Apollo..."
        value={form.name}
        onChange={(event) => update({ name: event.target.value })}
        error={errors.name}
        autoFocus
      />
      <div className="flex flex-col gap-2">
        <label htmlFor={promptId} className="text-sm font-medium text-text-secondary">
          Genesis Prompt *
        </label>
        <textarea
          id={promptId}
          rows={5}
          placeholder="Describe your Zorv's purpose, personality, and expertise..."
          value={form.genesisPrompt}
          onChange={(event) => update({ genesisPrompt: event.target.value })}
          aria-invalid={errors.genesisPrompt ? true : undefined}
          className={`glass-input resize-none ${errors.genesisPrompt ? 'border-accent-danger' : ''}`}
        />
        {errors.genesisPrompt ? <span className="text-sm text-accent-danger">{errors.genesisPrompt}</span> : null}
      </div>
    </div>
  );
}
